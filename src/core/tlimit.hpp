// tlimit.hpp -- the two parts of the t and skew-t log-densities that depend
// on the degrees of freedom, in a form that stays exact as nu grows without
// bound (to infinity included), where the documented forms fall apart:
//   lgamma((p + nu)/2) - lgamma(nu/2) - (p/2) log nu
// subtracts numbers near (nu/2) log(nu/2) that agree in all their digits,
// and log(1 + d/nu) rounds 1 + d/nu.  The family routines keep their
// documented orders of operations for nu up to kHugeDof and take these forms
// beyond it, where the documented ones have lost more than 1e-9 absolute.
#ifndef VELKORA_TLIMIT_HPP
#define VELKORA_TLIMIT_HPP

#include <cmath>

namespace vk::tlimit {

// Degrees of freedom above which the stable forms are used (NaN is not).
constexpr double kHugeDof = 1e6;
constexpr double kLog2Pi = 1.8378770664093453;

inline bool huge(double nu) { return nu > kHugeDof; }

// lgamma((p + nu)/2) - lgamma(nu/2) - (p/2) (log nu + log pi), for huge nu.
// With z = nu/2 and p = 2m (+1): Gamma(z + m)/Gamma(z) is the product of
// z + j, j < m, and Gamma(z + 1/2)/Gamma(z) = sqrt(z) exp(R(z)) with
// R(z) = -1/(8z) + 1/(192 z^3) - ..., whose next term is below 1e-31 here.
inline double log_const(int p, double nu) {
  const double z = nu * 0.5;
  const int m = p / 2;
  const double h = p % 2 ? 0.5 : 0.0;
  double s = 0.0;
  for (int j = 0; j < m; ++j) s += std::log1p((j + h) / z);
  if (p % 2) s += -1.0 / (8.0 * z) + 1.0 / (192.0 * z * z * z);
  return s - 0.5 * p * kLog2Pi;
}

// ((p + nu)/2) log(1 + d/nu), for huge nu (tends to d/2).
inline double log_kernel(double d, double pd, double nu) {
  const double r = d / nu;
  if (std::isinf(r)) return r;
  const double l = r > 0.0 ? std::log1p(r) / r : 1.0;
  return 0.5 * d * (1.0 + pd / nu) * l;
}

// (p + nu)/(d + nu), for huge nu (tends to 1).
inline double ratio(double d, double pd, double nu) {
  return (1.0 + pd / nu) / (1.0 + d / nu);
}

}  // namespace vk::tlimit

#endif
