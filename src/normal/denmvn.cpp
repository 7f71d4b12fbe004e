// denmvn -- log-densities of every observation under every normal component:
// one factorisation (with repair) of each scale matrix, then the squared
// Mahalanobis distances of all observations and components in one pass over
// the data (elliptical.hpp, shared with the t family).
#include <cmath>

#include "normal.hpp"
#include "velkora_normal.h"

namespace vk::normal {

int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, double *logden, Work &w) {
  const idx nn = ext(n);
  return elliptical::density(
      n, p, g, x, mu, sigma, logden, w,
      [&](idx, double sdet) {
        return (static_cast<double>(p) * kLog2Pi + std::log(sdet)) * 0.5;
      },
      [&](idx, double *lk, double c) {
        for (idx i = 0; i < nn; ++i) lk[i] = -(lk[i] * 0.5 + c);
      });
}

}  // namespace vk::normal

extern "C" VK_API void denmvn_(double *x, int *n, int *p, int *g, double *mu,
                               double *sigma, double *logden, int *error) {
  // Success leaves error as it came in.
  vk::entry({error, vk::Status::failures, vk::bad_counts(n, p, g)}, [&] {
    vk::normal::Work w(*p, *g);
    return vk::normal::density(*n, *p, *g, x, mu, sigma, logden, w);
  });
}
