// initmvn.cpp -- normal start from a partition: membership indicators and
// label frequencies, the normal M-step on them, then niter EM iterations.
#include "../normal/normal.hpp"
#include "frame.hpp"
#include "start.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"

extern "C" VK_API void initmvn_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *tau, double *sumtau,
                                double *, double *, double *, double *loglik,
                                int *clust, int *error, int *niter) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    vk::front::indicator_start(n, g, clust, tau, sumtau, pro);
    // The internal step, so that a scratch failure reaches the entry frame.
    vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
    int st = 0;
    for (int it = 0; it < *niter; ++it) {
      estepmvn_(x, n, p, g, pro, mu, sigma, tau, sumtau, loglik, &st);
      if (st != 0) return st;
      vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
    }
    return 0;
  });
}
