// steps.hpp -- the t family's steps as internal calls for its drivers.
// They may throw std::bad_alloc (scratch); the exported routines and the
// drivers run them inside vk::guard.  Arguments as the exported routines.
#ifndef VELKORA_T_STEPS_HPP
#define VELKORA_T_STEPS_HPP

namespace vk::t {

// Log-densities, and t weights when tweight is not null.  Returns 0, or 5
// when a scale matrix cannot be factorised (columns from that component on
// untouched).
int density(const int *n, const int *p, const int *g, const double *x,
            const double *mu, const double *sigma, const double *dof,
            double *logden, double *tweight);

// E-step; returns 0, 2 or 3 (or VELKORA_ENOMEM passed on from below).
int estep(double *x, int *n, int *p, int *g, double *pro, double *mu,
          double *sigma, double *dof, double *tau, double *tweight,
          double *sumtau, double *sumtauw, double *dofconst, double *loglik);

// Labelled E-step; returns as estep.
int estep_labelled(double *x, int *n, int *p, int *g, double *pro, double *mu,
                   double *sigma, double *dof, double *tau, double *tweight,
                   double *sumtau, double *sumtauw, double *dofconst,
                   double *loglik, int *clust);

void mstep(double *x, int *n, int *p, int *g, int *covtype, double *tau,
           double *tweight, double *sumtau, double *sumtauw, double *dofconst,
           double *mu, double *sigma, double *dof);

}  // namespace vk::t

#endif
