// deps.hpp -- routines of other subsystems that the t family calls, declared
// here until their own headers provide them.
#ifndef VELKORA_T_DEPS_HPP
#define VELKORA_T_DEPS_HPP

extern "C" {
void initmvt_(double *x, int *n, int *p, int *g, int *covtype, double *pro,
              double *mu, double *sigma, double *dof, double *tau,
              double *tweight, double *sumtau, double *sumtauw,
              double *dofconst, double *spare1, double *spare2,
              double *spare3, double *loglik, int *clust, int *error,
              int *niter);
}

#endif
