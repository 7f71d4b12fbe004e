// st_special.hpp -- the special functions of the skew-t family: log-gamma,
// the lower-tail Student t distribution function (df unrounded) and digamma,
// with the arguments of mygammln_, mvphit_ and mydigamma_.
#ifndef VELKORA_SKEWT_SPECIAL_HPP
#define VELKORA_SKEWT_SPECIAL_HPP

#include "rmath.hpp"

namespace vk::skewt {
inline double lgam(double x) { return rmath::lgammafn(x); }
inline double tcdf(double x, double df) { return rmath::pt(x, df, 1, 0); }
inline double psi(double x) { return rmath::digamma(x); }
}  // namespace vk::skewt

#endif
