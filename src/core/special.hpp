// special.hpp -- internal forms of the special-function wrappers (same
// calls and fixed arguments as mygammln_, mydigamma_, mydnorm_, mvphin_,
// mvphit_, dnbypn_), by value, for use inside the library's own loops.
//
// Stable interface: other subsystems rely on these signatures.
#ifndef VELKORA_SPECIAL_HPP
#define VELKORA_SPECIAL_HPP

#include "rmath.hpp"

namespace vk::special {

// log |Gamma(x)|.
inline double gammln(double x) { return rmath::lgammafn(x); }
// psi(x) = d/dx log Gamma(x).
inline double digamma(double x) { return rmath::digamma(x); }
// Standard normal density phi(x).
inline double dnorm(double x) { return rmath::dnorm(x, 0.0, 1.0, 0); }
// Standard normal distribution function Phi(x), lower tail.
inline double phin(double x) { return rmath::pnorm(x, 0.0, 1.0, 1, 0); }
// Student t distribution function, lower tail; df used unrounded.
inline double phit(double x, double df) { return rmath::pt(x, df, 1, 0); }
// phi(x) / Phi(x) for x > -37; the constant 37.0 at and below -37 and for
// NaN (neither function is evaluated there).
inline double dnbypn(double x) {
  if (x > -37.0) {
    const double d = dnorm(x);
    return d / phin(x);
  }
  return 37.0;
}

}  // namespace vk::special

#endif
