// core_pending.hpp -- TEMPORARY prototypes of core routines not yet merged.
// Removed once velkora_core.h declares them.
#ifndef VELKORA_SKEWT_CORE_PENDING_HPP
#define VELKORA_SKEWT_CORE_PENDING_HPP
extern "C" {
void inverse3_(double *smat, double *linv, double *sdet, int *p, int *cholinfo,
               int *nrep, int *replist);
void gettau_(double *tau, double *pro, double *loglik, int *n, int *g,
             int *error);
void getcov_(double *sigma, double *sumtau, int *n, int *p, int *g,
             int *covtype);
void getdof_(int *n, int *g, double *sumtau, double *dofconst, double *dof,
             double *upper);
}
#endif
