// msn_special.hpp -- Phi and phi/Phi as the density needs them, by value
// (the arithmetic of mvphin_ and dnbypn_: R's pnorm/dnorm with mean 0, sd 1;
// the ratio is the constant 37 at and below -37 and for NaN).
#ifndef VELKORA_MSN_SPECIAL_HPP
#define VELKORA_MSN_SPECIAL_HPP

#include "rmath.hpp"

namespace vk::msn {

inline double phin(double x) { return rmath::pnorm(x, 0.0, 1.0, 1, 0); }

inline double dnbypn(double x) {
  if (x > -37.0) {
    const double d = rmath::dnorm(x, 0.0, 1.0, 0);
    return d / phin(x);
  }
  return 37.0;
}

}  // namespace vk::msn

#endif
