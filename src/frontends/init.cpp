// init.cpp -- registration of the .C routines with R (package build only).
//
// One table: each routine's argument types are listed once (the routines.inc
// file of its subsystem) and its argument count is taken from that list, so a
// call from R with the wrong number or type of arguments is an R error, never
// a call with mismatched memory.  Look-up by name keeps working (symbols are
// not forced); dynamic look-up of unregistered names is switched off.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"


// The number of threads of the calls that follow (src/core/parallel.cpp).
extern "C" void vk_set_threads(int *n);

namespace {

[[maybe_unused]] constexpr R_NativePrimitiveArgType I = INTSXP;
[[maybe_unused]] constexpr R_NativePrimitiveArgType D = REALSXP;

// Argument types, one array per routine.
#define VK_C(name, ...) constexpr R_NativePrimitiveArgType name##types[] = {__VA_ARGS__};
#include "../core/routines.inc"
#include "../normal/routines.inc"
#include "../t/routines.inc"
#include "../skewnormal/routines.inc"
#include "../skewt/routines.inc"
#include "../frontends/routines.inc"
#undef VK_C
constexpr R_NativePrimitiveArgType vk_set_threads_types[] = {INTSXP};

#define VK_C(name, ...)                                            \
  {#name, reinterpret_cast<DL_FUNC>(&name),                        \
   static_cast<int>(sizeof(name##types) / sizeof(name##types[0])), \
   const_cast<R_NativePrimitiveArgType *>(name##types)},
const R_CMethodDef c_methods[] = {
#include "../core/routines.inc"
#include "../normal/routines.inc"
#include "../t/routines.inc"
#include "../skewnormal/routines.inc"
#include "../skewt/routines.inc"
#include "../frontends/routines.inc"
    // Internal entry points of the R layer (registered, never exported).
    {"vk_set_threads", reinterpret_cast<DL_FUNC>(&vk_set_threads), 1,
     const_cast<R_NativePrimitiveArgType *>(vk_set_threads_types)},
    {nullptr, nullptr, 0, nullptr}};
#undef VK_C

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_velkora(DllInfo *dll) {
  R_registerRoutines(dll, c_methods, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
