// family.hpp -- the E-steps and drivers every component family shares,
// written once over a family type F whose hooks fill in what differs (the
// way scikit-learn's mixture module writes its EM loop once and lets each
// model fill in its steps).  Each family declares its type in one header
// (src/normal/normal.hpp, src/t/t.hpp, src/skewnormal/skewnormal.hpp,
// src/skewt/skewt.hpp); its exported routines are thin shells that build
// the family's State from their arguments and call one function of this
// header, or one hook, inside their entry frame (frame.hpp).
//
// What a family type F declares:
//
//   Traits  from Traits<...> below: kCode (its distr code), kHasDof
//           (degrees of freedom), kHasSkew (skewness vectors), kWorkArrays
//           (the n x g work arrays of its fits, 0 to 4), kOwnStartup (its
//           start-up from a partition differs from its EM iterations), and
//           extra_parameters(p).
//   state(a)  its State over the front ends' arrays (Slots below): which
//           work array and which per-component sum holds what is the
//           family's own affair, written once here.
//   State   the arrays of one fit, pointers into the caller's arrays, with
//           the counts by value: x, n, p, g, pro, mu, sigma, tau, sumtau,
//           loglik and the family's own parameters and work arrays.
//   Work    the scratch a driver obtains once for all its iterations,
//           Work(p, g) (empty for a family whose density takes its scratch
//           per call).
//   kStartIterations     iterations of the labelled-data fit's start-up from
//                        the labels; the stopping rule is first applied
//                        after iteration min(itmax, kStartIterations).
//   kClearsLoglik        the unlabelled E-step sets loglik to 0 before its
//                        density step (so a failing density leaves 0).
//   kResetsStartLoglik   the labelled-data fit sets loglik to 0 after its
//                        start-up (itmax 0 then reports 0, not the
//                        start-up's value).
//   start_code(st)       the labelled-data fit's status for a start-up that
//                        failed with st.
//
//   Hooks (counts assumed valid as the exported routine checks them; none
//   reports a scratch failure other than by throwing std::bad_alloc):
//   density(s, logden, w)   log-densities of every observation and
//                           component into logden; 0 or the density's code.
//   moments(s, w)           the E-step's density step: log-densities into
//                           s.tau and the family's per-observation
//                           quantities into its work arrays; 0 or the
//                           density's code.
//   estep_sums(s)           after the posterior step: sumtau, the family's
//                           per-component sums and the proportions.
//   label_sums(s, clust)    after the posterior step of a labelled E-step:
//                           tau replaced by the indicators of clust, then
//                           the sums and proportions they give.
//   mstep(s, covtype, fit)  the M-step and what follows it in an iteration
//                           of a fit of kind `fit` (a degrees-of-freedom
//                           update); cannot fail.
//   class_sums(s, locsum, skewsum, scatsum)
//                           the unnormalised classification sums at the
//                           current weights and parameters (skewsum only
//                           for the skew families).
//   proportion(sumtau_k, n)  the E-step's new mixing proportion.
//   kShardSums, shard_msize(p, g), shard_msums(s, m)
//                           what one shard's sums hold besides loglik and
//                           sumtau: the per-component sums of the slots
//                           of state() its E-step forms (bit j: wsum j+1),
//                           in slot order, then the M-step's own sums over
//                           the shard's rows at the entry parameters
//                           (shard_msize(p, g) of them).
//   shard_finish(n, p, g, covtype, sums, a)
//                           the M-step from the sums over all n
//                           observations that the shards formed
//                           (frontends/shards.hpp: layout and contract) at
//                           the entry parameters a, which it replaces, the
//                           proportions included: the family's own M-step
//                           code from where its sums are formed.
//   start(s, covtype, clust, locsum, skewsum, scatsum, niter)
//                           the start-up from the labels (the family's
//                           initmvn_, initmvt_, initmsn_ or initmst_); its
//                           status.
//   kFusedFit, FitWork(s, covtype), fit_estep(s, fw), fit_mstep(s, covtype, fw)
//                           (normal and t; kFusedFit false elsewhere) fit()'s
//                           iteration in fewer passes over the data
//                           (fit_passes.hpp), bit for bit estep() and
//                           mstep(): FitWork its scratch, obtained before
//                           the first iteration.
//
// Per-observation work, for splitting into blocks of observations: the
// hooks' loops over observations are element-wise maps (indicators, the
// densities' per-observation formulas) or sums over i = 1..n in order, one
// running sum per output (estep_sums, the M-step and classification sums of
// kernels_wsum.hpp and kernels_skew.hpp); the densities evaluate blocks of
// kern::kBlock observations after a per-component preparation (normal and
// t: every component's factor first, then one pass over the data; skew
// families: component by component, their scratch being sized by p alone).
#ifndef VELKORA_CORE_FAMILY_HPP
#define VELKORA_CORE_FAMILY_HPP

#include "em.hpp"
#include "frame.hpp"
#include "rmath.hpp"
#include "tau.hpp"

namespace vk {

// The arrays of a fit of any family in the front ends' fixed positions:
// data and counts, the parameters (dof and delta read only by the families
// that have them), the posterior probabilities, four n x g work arrays and
// three per-component sums whose use each family's state() decides.
struct Slots {
  double *x;
  int n, p, g;
  double *pro, *mu, *sigma, *dof, *delta, *tau;
  double *work1, *work2, *work3, *work4;
  double *sumtau, *wsum1, *wsum2, *wsum3;
  double *loglik;
};

// The blocks of a packed parameter vector: pro (g), mu (p x g), sigma
// (p x p x g), dof (g), delta (p x g), every block present whatever the
// family (the ones it lacks unused).
struct Params {
  double *pro, *mu, *sigma, *dof, *delta;
  Params(double *v, idx p, idx g)
      : pro(v), mu(pro + g), sigma(mu + p * g), dof(sigma + p * p * g), delta(dof + g) {}
};

// What a family is, for everything outside its hooks.
template <int Code, bool HasDof, bool HasSkew, int WorkArrays, bool OwnStartup = false>
struct Traits {
  static constexpr int kCode = Code;
  static constexpr bool kHasDof = HasDof;
  static constexpr bool kHasSkew = HasSkew;
  static constexpr int kWorkArrays = WorkArrays;
  static constexpr bool kOwnStartup = OwnStartup;
  // fit() runs the family's own iteration (FitWork, fit_estep, fit_mstep)
  // in place of estep() and mstep().
  static constexpr bool kFusedFit = false;
  // Free parameters of one component in p variables besides its
  // proportion, location and scale matrix.
  static constexpr long extra_parameters(long p) { return (HasDof ? 1 : 0) + (HasSkew ? p : 0); }
};

// The kind of fit an iteration belongs to.
enum class Fitting { unlabelled, labelled };

// tau(i, k) = 1 when clust_i = k (1-based), else 0: the known labels in
// place of posterior probabilities (a label outside 1..g puts an
// observation in no component).
inline void indicators(double *tau, int n, int g, const int *clust) {
  const idx nn = ext(n), gg = ext(g);
  for (idx k = 0; k < gg; ++k)
    for (idx i = 0; i < nn; ++i) tau[i + k * nn] = clust[i] == k + 1 ? 1.0 : 0.0;
}

// One E-step: the density step, the posterior probabilities and
// log-likelihood (gettau), then the sums.  Returns 0, 2 (density step
// failed), 3 (posterior step failed) or VELKORA_ENOMEM.
template <class F>
int estep(const typename F::State &s, typename F::Work &w) {
  if (F::kClearsLoglik) *s.loglik = 0.0;
  int st = F::moments(s, w);
  if (st != 0) return relayer(st, 2);
  st = 0;
  gettau(s.tau, s.pro, s.loglik, s.n, s.g, &st);
  if (st != 0) return relayer(st, 3);
  F::estep_sums(s);
  return 0;
}

// One labelled E-step: loglik = 0, then as estep() (the mixture
// log-likelihood under the current parameters) with the known labels in
// place of the posterior probabilities.  Returns as estep().
template <class F>
int estep_labelled(const typename F::State &s, const int *clust,
                   typename F::Work &w) {
  *s.loglik = 0.0;
  int st = F::moments(s, w);
  if (st != 0) return relayer(st, 2);
  st = 0;
  gettau(s.tau, s.pro, s.loglik, s.n, s.g, &st);
  if (st != 0) return relayer(st, 3);
  F::label_sums(s, clust);
  return 0;
}

// Posterior probabilities of the observations of s under its parameters:
// 0, 22 (density failed), 23 (posterior step failed) or VELKORA_ENOMEM.
template <class F>
int predict(const typename F::State &s, typename F::Work &w) {
  int st = F::density(s, s.tau, w);
  if (st != 0) return relayer(st, 22);
  double loglik = 0.0;  // not returned
  gettau(s.tau, s.pro, &loglik, s.n, s.g, &st);
  return st != 0 ? relayer(st, 23) : 0;
}

// The EM fit from the parameters in s (emmvn_, emmvt_, emmsn_, emmst_):
// the unlabelled loop of em.hpp over estep() and the family's M-step (or a
// family's own iteration with the same values, kFusedFit); its
// status (0, 1, 12, 13 or VELKORA_ENOMEM).  All scratch is obtained before
// the first iteration; no iteration asked for needs none.
// A host's stop request (em::Stop, null for none) may end it between
// iterations, with status 1.
template <class F>
int fit(const typename F::State &s, int covtype, int itmax, double eps,
        double *lktrace, em::Stop *stop = nullptr) {
  if (itmax <= 0) return 0;
  if constexpr (F::kFusedFit) {
    typename F::FitWork fw(s, covtype);
    return em::unlabelled(
               itmax, eps, lktrace, s.loglik, [&] { return F::fit_estep(s, fw); },
               [&] { F::fit_mstep(s, covtype, fw); }, stop)
        .status;
  }
  typename F::Work w(s.p, s.g);
  return em::unlabelled(
             itmax, eps, lktrace, s.loglik, [&] { return estep<F>(s, w); },
             [&] { F::mstep(s, covtype, Fitting::unlabelled); }, stop)
      .status;
}

// The fit to labelled observations (emmvnda_, emmvtda_, emmsnda_,
// emmstda_): the start-up from the labels, the labelled loop of em.hpp
// over estep_labelled() and the M-step, then the classification sums
// (not after a failed E-step).  Its status: 0, 1, the start-up's code as
// start_code() maps it, or the E-step's code unchanged.  A host's stop
// request (null for none) may end the loop between iterations, status 1
// (the classification sums are then those of the last M-step).
template <class F>
int fit_labelled(const typename F::State &s, int covtype, int *clust,
                 int itmax, double eps, double *lktrace, double *locsum,
                 double *skewsum, double *scatsum, em::Stop *stop = nullptr) {
  typename F::Work w(s.p, s.g);
  const int st = F::start(s, covtype, clust, locsum, skewsum, scatsum,
                          F::kStartIterations);
  if (st != 0) return F::start_code(st);
  if (F::kResetsStartLoglik) *s.loglik = 0.0;
  const em::Outcome out = em::labelled(
      itmax, rmath::imin2(itmax, F::kStartIterations), eps, lktrace, s.loglik,
      [&] { return estep_labelled<F>(s, clust, w); },
      [&] { F::mstep(s, covtype, Fitting::labelled); }, stop);
  if (out.exit != em::Exit::estep_failed)
    F::class_sums(s, locsum, skewsum, scatsum);
  return out.status;
}

// fit() in the frame of an exported EM driver: status cleared, nothing
// done for bad counts, the fit's status written to *error.
template <class F>
void run_fit(const typename F::State &s, int covtype, int itmax, double eps,
             double *lktrace, int *error, em::Stop *stop) {
  entry({error, Status::clear, s.n <= 0 || s.p <= 0 || s.g <= 0}, [&] {
    return fit<F>(s, covtype, itmax, eps, lktrace, stop);
  });
}

// fit_labelled() in the frame of an exported labelled-data driver (loglik
// cleared on entry as well).
template <class F>
void run_labelled(const typename F::State &s, int covtype, int *clust,
                  int itmax, double eps, double *lktrace, double *locsum,
                  double *skewsum, double *scatsum, int *error,
                  em::Stop *stop) {
  entry({error, Status::clear, s.n <= 0 || s.p <= 0 || s.g <= 0, s.loglik},
        [&] {
          return fit_labelled<F>(s, covtype, clust, itmax, eps, lktrace,
                                 locsum, skewsum, scatsum, stop);
        });
}

}  // namespace vk

#endif
