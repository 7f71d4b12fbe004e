// init.cpp -- registration of the .C routines with R (package build only).
//
// One table, written from the routine list (velkora_routines.inc, generated
// from the VK_API declarations of include/ by tools/routines.sh): every
// declared routine that returns nothing and takes only int* and double*
// arguments is host-callable and registered, with its argument count and
// types taken from its declaration.  A call from R with the wrong number or
// type of arguments is then an R error, never a call with mismatched memory.
// Look-up by name keeps working (symbols are not forced); dynamic look-up of
// unregistered names is switched off.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include <cstddef>
#include <type_traits>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"
#include "shards.hpp"

namespace {

// The .C type of one argument; 0 (NILSXP) for one .C cannot pass.
template <class A>
constexpr R_NativePrimitiveArgType dot_c_type() {
  if constexpr (std::is_same_v<A, int *>) return INTSXP;
  else if constexpr (std::is_same_v<A, double *>) return REALSXP;
  else return NILSXP;
}

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  static constexpr int count = static_cast<int>(sizeof...(A));
  static constexpr bool host_callable =
      std::is_void_v<R> && count > 0 && ((dot_c_type<A>() != NILSXP) && ...);
  static constexpr R_NativePrimitiveArgType types[sizeof...(A) + 1] = {dot_c_type<A>()..., NILSXP};
};

template <auto F>
R_CMethodDef method(const char *name) {
  using S = Signature<decltype(F)>;
  return {name, reinterpret_cast<DL_FUNC>(F), S::count,
          const_cast<R_NativePrimitiveArgType *>(S::types)};
}

// The internal entry points registered after the declared routines.
constexpr std::size_t kInternal = 4;

constexpr std::size_t kHostCallable = 0
#define VK_ROUTINE(name) +(Signature<decltype(&name)>::host_callable ? 1 : 0)
#include "velkora_routines.inc"
#undef VK_ROUTINE
    ;

struct Table {
  R_CMethodDef rows[kHostCallable + kInternal + 1];
};

Table host_callable_table() {
  Table t{};
  std::size_t i = 0;
#define VK_ROUTINE(name) \
  if (Signature<decltype(&name)>::host_callable) t.rows[i++] = method<&name>(#name);
#include "velkora_routines.inc"
#undef VK_ROUTINE
  // Internal entry points of the R layer: registered, never exported.
  t.rows[i++] = method<&vk_shard_size>("vk_shard_size");
  t.rows[i++] = method<&vk_shard_sums>("vk_shard_sums");
  t.rows[i++] = method<&vk_shard_finish>("vk_shard_finish");
  t.rows[i++] = method<&vk_shard_settled>("vk_shard_settled");
  t.rows[i] = {nullptr, nullptr, 0, nullptr};
  return t;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_velkora(DllInfo *dll) {
  static const Table table = host_callable_table();
  R_registerRoutines(dll, table.rows, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
