// initmsn.cpp -- skew-normal start from a partition: membership indicators
// and label frequencies, the normal M-step on them, sample-skewness starting
// vectors, then niter skew-normal EM iterations.
#include "../normal/normal.hpp"
#include "frame.hpp"
#include "start.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"

extern "C" VK_API void initmsn_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *delta, double *tau,
                                double *ew, double *ew2, double *sumtau,
                                double *sumew2, double *, double *, double *,
                                double *loglik, int *clust, int *error,
                                int *niter) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    vk::front::indicator_start(n, g, clust, tau, sumtau, pro);
    // The internal step, so that a scratch failure reaches the entry frame.
    vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
    skew_(x, n, p, g, tau, sumtau, mu, sigma, delta);
    int st = 0;
    for (int it = 0; it < *niter; ++it) {
      estepmsn_(x, n, p, g, pro, mu, sigma, delta, tau, ew, ew2, sumtau,
                sumew2, loglik, &st);
      if (st != 0) return st;
      mstepmsn_(x, n, p, g, covtype, tau, ew, ew2, sumtau, sumew2, mu, sigma,
                delta);
    }
    return 0;
  });
}
