// steps.hpp -- the t family's steps as internal calls for its drivers.
// Arguments as the exported routines, plus a work object holding the
// density's scratch, which the caller allocates once, so that the density
// allocates nothing inside an EM loop.  The work object's constructor and
// the posterior step inside the E-steps (one g-vector) may throw
// std::bad_alloc; callers run the steps inside vk::guard.
#ifndef VELKORA_T_STEPS_HPP
#define VELKORA_T_STEPS_HPP

#include "frame.hpp"
#include "inverse.hpp"
#include "kernels.hpp"

namespace vk::t {

// Scratch of density(): the inverse factors and normalising terms, the
// repaired-coordinate list,
// the factorisation's work storage and the block scratch of the
// Mahalanobis kernel.
struct DensityWork {
  Buffer<double> linv, ck;  // for up to gcap components (more: density's own)
  Buffer<int> rep;
  InverseScratch inv;
  kern::MahalScratch ms;
  idx gcap;
  explicit DensityWork(idx p, idx g = 1)
      : linv(p * p * (g > 1 ? g : 1)), ck(g > 1 ? g : 1), rep(p), inv(p), ms(p),
        gcap(g > 1 ? g : 1) {}
};

// Log-densities, and t weights when tweight is not null.  Returns 0, or 5
// when a scale matrix cannot be factorised (columns from that component on
// untouched).
int density(const int *n, const int *p, const int *g, const double *x,
            const double *mu, const double *sigma, const double *dof,
            double *logden, double *tweight, DensityWork &w);

// E-step; returns 0, 2 or 3.
int estep(double *x, int *n, int *p, int *g, double *pro, double *mu,
          double *sigma, double *dof, double *tau, double *tweight,
          double *sumtau, double *sumtauw, double *dofconst, double *loglik,
          DensityWork &w);

// Labelled E-step; returns as estep.
int estep_labelled(double *x, int *n, int *p, int *g, double *pro, double *mu,
                   double *sigma, double *dof, double *tau, double *tweight,
                   double *sumtau, double *sumtauw, double *dofconst,
                   double *loglik, int *clust, DensityWork &w);

void mstep(double *x, int *n, int *p, int *g, int *covtype, double *tau,
           double *tweight, double *sumtau, double *sumtauw, double *dofconst,
           double *mu, double *sigma, double *dof);

}  // namespace vk::t

#endif
