// emmsn_ -- EM fit of a skew-normal mixture: E-step, record the
// log-likelihood, M-step, until the iteration limit or the shared relative
// stopping rule.
#include <cmath>

#include "frame.hpp"
#include "rmath.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void emmsn_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *delta, double *tau, double *ew,
                              double *ew2, double *sumtau, double *sumew2,
                              double *loglik, double *lktrace, int *error,
                              int *itmax, double *epsilon) {
  vk::guard(error, [&] {
    const vk::idx it = vk::ext(itmax);
    for (vk::idx i = 0; i < it; ++i) lktrace[i] = 0.0;
    *error = 0;
    if (*itmax <= 0) return;
    const int first = vk::rmath::imin2(19, *itmax - 1);
    for (int i = 0;; ++i) {  // 0-based iteration
      estepmsn_(x, n, p, g, pro, mu, sigma, delta, tau, ew, ew2, sumtau, sumew2,
                loglik, error);
      if (*error != 0) {
        *error = vk::relayer(*error, *error + 10);
        return;
      }
      lktrace[i] = *loglik;
      mstepmsn_(x, n, p, g, covtype, tau, ew, ew2, sumtau, sumew2, mu, sigma,
                delta);
      if (i == *itmax - 1) {
        *error = 1;
        return;
      }
      if (i >= first) {
        const double eps = *epsilon, b = lktrace[i];
        const double a = lktrace[i - 10], c = lktrace[i - 1];
        if (std::fabs(eps * a) > std::fabs(a - b) &&
            std::fabs(eps * c) > std::fabs(c - b))
          return;  // converged, error 0
      }
    }
  });
}
