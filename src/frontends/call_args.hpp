// call_args.hpp -- the arguments of the R layer's .Call entry points (package
// build only): R vectors read in place, and outputs filled in place, either
// given by the R layer (fresh vectors) or, where the R layer passes NULL,
// allocated by the entry point itself (R leaves their elements unset, so a
// large output is not zero-filled on one thread before the threads write
// it).  An entry point takes every pointer through these checks first, and
// signals a mismatch (an R error) before it allocates anything, takes any
// scratch or starts a thread; after its allocations it makes no R call that
// can jump.
#ifndef VELKORA_FRONTENDS_CALL_ARGS_HPP
#define VELKORA_FRONTENDS_CALL_ARGS_HPP

#include <Rinternals.h>

namespace vk::call {

// The doubles of s, or null when s is not a double vector of exactly len
// elements.
inline double *reals(SEXP s, R_xlen_t len) {
  return TYPEOF(s) == REALSXP && XLENGTH(s) == len ? REAL(s) : nullptr;
}

// The integers of s, or null when s is not an integer vector of exactly len
// elements.
inline int *ints(SEXP s, R_xlen_t len) {
  return TYPEOF(s) == INTSXP && XLENGTH(s) == len ? INTEGER(s) : nullptr;
}

// The length of s when it is a vector of type `type` (-1 otherwise).
inline R_xlen_t length_of(SEXP s, SEXPTYPE type) {
  return TYPEOF(s) == static_cast<int>(type) ? XLENGTH(s) : -1;
}

// Whether the output s is NULL (to be allocated by the entry point) or a
// vector of type `type` and exactly len elements.
inline bool output_ok(SEXP s, SEXPTYPE type, R_xlen_t len) {
  return s == R_NilValue || (TYPEOF(s) == static_cast<int>(type) && XLENGTH(s) == len);
}

// The output s checked by output_ok: s itself, or when s is NULL a fresh
// vector of `type` and len elements (an nr x (len / nr) matrix when nr > 0),
// protected, with *nprotect counting it (the caller unprotects).  Its
// elements are not set.
inline SEXP output(SEXP s, SEXPTYPE type, R_xlen_t len, R_xlen_t nr, int *nprotect) {
  if (s != R_NilValue) return s;
  SEXP v = PROTECT(nr > 0 ? Rf_allocMatrix(type, static_cast<int>(nr), static_cast<int>(len / nr))
                          : Rf_allocVector(type, len));
  ++*nprotect;
  return v;
}

}  // namespace vk::call

#endif
