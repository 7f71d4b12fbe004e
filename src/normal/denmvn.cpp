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
  return elliptical::density(
      n, p, g, x, mu, sigma, logden, w,
      [&](idx, double sdet) { return log_constant(ext(p), sdet); },
      [&](idx, double *lk, double c, idx i0, idx i1) { log_density(lk, c, i0, i1); });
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
