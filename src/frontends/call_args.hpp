// call_args.hpp -- the arguments of the R layer's .Call entry points (package
// build only): R vectors read in place, and outputs the R layer allocated
// fresh just before the call, filled in place.  An entry point takes every
// pointer through these checks first, and signals a mismatch (an R error)
// before it takes any scratch or starts a thread; after that it makes no R
// call that can jump.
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

}  // namespace vk::call

#endif
