// st_special.hpp -- the special functions of the skew-t family under short
// names: log-gamma (mygammln_), the lower-tail Student t distribution
// function with unrounded df (mvphit_) and digamma (mydigamma_).
#ifndef VELKORA_SKEWT_SPECIAL_HPP
#define VELKORA_SKEWT_SPECIAL_HPP

#include "special.hpp"

namespace vk::skewt {
inline double lgam(double x) { return special::gammln(x); }
inline double tcdf(double x, double df) { return special::phit(x, df); }
inline double psi(double x) { return special::digamma(x); }
}  // namespace vk::skewt

#endif
