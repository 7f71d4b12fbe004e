// drivers.hpp -- the EM drivers and model-fitting front ends with a host's
// stop request: emmvn_, emmvt_, emmsn_, emmst_ (and family_em_stop, the one
// of them a distr picks), tarvofit2 and tarvofit1,
// the labelled-data drivers and emskewda_, and tarvofdr_,
// argument for argument, plus an em::Stop (null: never stops).  The
// exported routines are these with null; the package's internal entry
// points (frontends/init.cpp) pass the host's interrupt check.
#ifndef VELKORA_CORE_DRIVERS_HPP
#define VELKORA_CORE_DRIVERS_HPP

#include "em.hpp"

namespace vk::front {

void emmvn_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *tau, double *sumtau, double *loglik, double *lktrace, int *error, int *itmax, double *epsilon, em::Stop *stop);
void emmvt_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *dof, double *tau, double *tweight, double *sumtau, double *sumtauw, double *dofconst, double *loglik, double *lktrace, int *error, int *itmax, double *epsilon, em::Stop *stop);
void emmsn_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *delta, double *tau, double *ew, double *ew2, double *sumtau, double *sumew2, double *loglik, double *lktrace, int *error, int *itmax, double *epsilon, em::Stop *stop);
void emmst_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *eweight, double *dofterm, double *eweightu, double *eweightu2, double *sumtau, double *sumeweight, double *sumeweightu2, double *dofconst, double *loglik, double *lktrace, int *error, int *itmax, double *epsilon, em::Stop *stop);
void family_em_stop(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *loglik, double *lktrace, int *error, int *itmax, double *epsilon, em::Stop *stop);
void tarvofit2_stop(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *loglik, double *lktrace, double *aic, double *bic, int *clust, int *error, int *itmax, double *epsilon, em::Stop *stop);
void tarvofit1_stop(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *spare1, double *spare2, double *spare3, double *loglik, double *lktrace, double *aic, double *bic, int *clust, int *error, int *itmax, double *epsilon, int *niter, em::Stop *stop);
void emmvnda_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *tau, double *sumtau, double *locsum, double *spare, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error, em::Stop *stop);
void emmvtda_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *dof, double *tau, double *tweight, double *sumtau, double *sumtauw, double *dofconst, double *locsum, double *spare, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error, em::Stop *stop);
void emmsnda_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *delta, double *tau, double *ew, double *ew2, double *sumtau, double *sumew2, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error, em::Stop *stop);
void emmstda_stop(double *x, int *n, int *p, int *g, int *covtype, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *eweight, double *dofterm, double *eweightu, double *eweightu2, double *sumtau, double *sumeweight, double *sumeweightu2, double *dofconst, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error, em::Stop *stop);
void emskewda_stop(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error, em::Stop *stop);
void tarvofdr_stop(double *x, int *n, int *p, int *g, int *fixflag, double *pro, double *mu, double *sigma, double *tau, double *sumtau, double *loglik, double *lktrace, int *clust, int *error, int *itmax, double *epsilon, em::Stop *stop);

// The accelerated EM of the R layer (frontends/accel.cpp): at most itmax
// iterations of tarvofit2's EM map from the parameters given, extrapolated
// by damped Anderson steps of order `order` with a monotonicity safeguard.
// The log-likelihoods of the points of its path go to lktrace[0..*ntrace-1]
// (lktrace has room for itmax); the arrays are left as the last iteration
// of that path leaves them (its parameters are the ones to continue from);
// *used counts every iteration run, failed trials included; clust the hard
// partition of the last point when the run did not fail.  Its status: 1,
// or a failed iteration's (above 1; 0 or 1 with a non-finite result, the
// last trace entry that iteration's).
int anderson_stop(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *loglik, double *lktrace, int *clust, int itmax, double eps, int order, int *ntrace, int *used, em::Stop *stop);

}  // namespace vk::front

#endif
