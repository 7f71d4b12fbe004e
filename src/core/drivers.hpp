// drivers.hpp -- the model-fitting drivers of any family, each written once
// over the arrays of a fit (Slots, family.hpp) and a host's stop request
// (null: never stops).  The exported front ends (tarvofit1, tarvofit2,
// emskewda_, tarvofdr_) are shells that lay their arguments out as a Fit
// and pass null; the package's internal entry points (frontends/init.cpp)
// lay out their own scratch and pass the host's interrupt check.
#ifndef VELKORA_CORE_DRIVERS_HPP
#define VELKORA_CORE_DRIVERS_HPP

#include "em.hpp"
#include "family.hpp"

namespace vk::front {

// One fit: the arrays, the model and the controls and outputs of the run.
struct Fit {
  Slots a;
  int covtype, distr;
  int itmax;
  double eps;
  double *lktrace;        // itmax entries
  double *aic, *bic;      // written by fit_params (null: not written)
  int *clust;             // the partition (in: a start; out: the hard one)
};

// The family's EM from the parameters in f.a (tarvofit2 without the
// criteria): its status into *error; an unknown distr fits nothing and
// leaves *error as it came.
void family_em(const Fit &f, int *error, em::Stop *stop);

// tarvofit2: family_em, then, when the fit did not fail, AIC, BIC and the
// hard partition.
void fit_params(const Fit &f, int *error, em::Stop *stop);

// tarvofit1: the family's start from the partition f.clust with niter
// start-up iterations (initfit_; spare: its three unread slots), then
// fit_params.
void fit_partition(const Fit &f, double *spare1, double *spare2, double *spare3,
                   int niter, int *error, em::Stop *stop);

// emskewda_: the per-component sums cleared, then the family's labelled-data
// fit from the labels f.clust (f.aic, f.bic unused).
void fit_labelled(const Fit &f, double *locsum, double *skewsum, double *scatsum,
                  int *error, em::Stop *stop);

// tarvofdr_: the two-group normal fit whose first component keeps its
// location and scale matrix when fixflag says so (f.covtype, f.distr unused).
void fit_null(const Fit &f, int *fixflag, int *error, em::Stop *stop);

// The accelerated EM of the R layer (frontends/accel.cpp): at most f.itmax
// iterations of the family's EM map from the parameters given, extrapolated
// by damped Anderson steps of order `order` with a monotonicity safeguard.
// The log-likelihoods of the points of its path go to lktrace[0..*ntrace-1]
// (lktrace has room for itmax); the arrays are left as the last iteration
// of that path leaves them (its parameters are the ones to continue from);
// *used counts every iteration run, failed trials included; clust the hard
// partition of the last point when the run did not fail.  Its status: 1,
// or a failed iteration's (above 1; 0 or 1 with a non-finite result, the
// last trace entry that iteration's).
int accelerate(const Fit &f, int order, int *ntrace, int *used, em::Stop *stop);

}  // namespace vk::front

#endif
