// initmvt.cpp -- t start from a partition: membership indicators and label
// frequencies, 4 degrees of freedom, the normal M-step on the indicators,
// then niter t EM iterations (whose M-steps re-estimate the degrees of
// freedom).
#include "../normal/normal.hpp"
#include "frame.hpp"
#include "start.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_t.h"

extern "C" VK_API void initmvt_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *dof, double *tau,
                                double *tweight, double *sumtau,
                                double *sumtauw, double *dofconst, double *,
                                double *, double *, double *loglik,
                                int *clust, int *error, int *niter) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    vk::front::indicator_start(n, g, clust, tau, sumtau, pro);
    vk::front::fill(vk::ext(g), dof, 4.0);
    // The internal step, so that a scratch failure reaches the entry frame.
    vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
    int st = 0;
    for (int it = 0; it < *niter; ++it) {
      estepmvt_(x, n, p, g, pro, mu, sigma, dof, tau, tweight, sumtau,
                sumtauw, dofconst, loglik, &st);
      if (st != 0) return st;
      mstepmvt_(x, n, p, g, covtype, tau, tweight, sumtau, sumtauw, dofconst,
                mu, sigma, dof);
    }
    return 0;
  });
}
