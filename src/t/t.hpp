// t.hpp -- the t family's hooks for the shared E-steps and drivers
// (family.hpp), with its density and M-step as internal calls.  Counts by
// value, statuses returned; the density's scratch comes from a work object
// the caller allocates once, so that the density allocates nothing inside
// an EM loop.  The work object's constructor and the posterior step inside
// the E-steps (one g-vector) may throw std::bad_alloc; callers run the steps
// inside their entry frame.
#ifndef VELKORA_T_T_HPP
#define VELKORA_T_T_HPP

#include "elliptical.hpp"
#include "family.hpp"
#include "fit_passes.hpp"
#include "frame.hpp"
#include "structure.hpp"
#include "velkora_t.h"

namespace vk::t {

// Scratch of density() (elliptical.hpp).
using Work = elliptical::Work;

// Log-densities, and t weights u = (p + nu)/(mahal + nu) when tweight is not
// null.  Returns 0, or 5 when a scale matrix cannot be factorised (columns
// from that component on untouched).
int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, const double *dof, double *logden,
            double *tweight, Work &w);

// The density's terms (elliptical.hpp) for a component of nu degrees of
// freedom: its normalising constant from det S, and rows [i0, i1) of its
// column of squared distances turned into log-densities in place, with the
// weights u = (p + nu)/(mahal + nu) into tw (null: none) first.
double log_constant(int p, double nu, double sdet);
void log_density(int p, double nu, double *ld, double ck, double *tw, idx i0, idx i1);

// The end of the t M-step from the scatter sums: scale matrices (the sums
// divided by sumtau_k; moved from the entry locations by dm when given),
// the degrees-of-freedom update, then the structure step.
void finish(int n, int p, int g, const Structure &st, const double *sumtau,
            const double *sumtauw, const double *dofconst, const double *scatter,
            const double *dm, double *sigma, double *dof, double *tmp);

// The arrays of one t fit.
struct State {
  double *x;
  int n, p, g;
  double *pro = nullptr, *mu = nullptr, *sigma = nullptr, *tau = nullptr;
  double *sumtau = nullptr, *loglik = nullptr;
  double *dof = nullptr, *tweight = nullptr, *sumtauw = nullptr;
  double *dofconst = nullptr;
};

// One iteration of the t EM fit in two passes over the data
// (fit_passes.hpp), the values bit for bit those of estep<Family>()
// followed by Family::mstep(): fit_estep's first pass forms the weights,
// the per-component sums of estep_sums (three per component) and the
// locations' sums weighted by tau u; fit_mstep the locations, the scatter
// pass and the end of the M-step.  A failing factorisation or posterior
// row runs estep<Family>() instead.  fit_mstep is valid only after a
// successful fit_estep.
struct FitWork : passes::Work {
  FitWork(const State &s, int covtype)
      : passes::Work(ext(s.n), ext(s.p), ext(s.g), covtype, 3 * ext(s.g)) {}
};
int fit_estep(const State &s, FitWork &w);
void fit_mstep(const State &s, int covtype, FitWork &w);

// The t family's hooks (family.hpp).
struct Family : Traits<2, true, false, 1> {
  using State = t::State;
  using Work = t::Work;
  // tweight in work1; sumtauw, dofconst in wsum1, wsum3.
  static State state(const Slots &a) {
    return {a.x,   a.n,     a.p,      a.g,     a.pro,   a.mu,   a.sigma,
            a.tau, a.sumtau, a.loglik, a.dof,  a.work1, a.wsum1, a.wsum3};
  }
  // ddmix's call: the family's exported log-density routine, denmvt.
  static void logden(double *x, int *n, int *p, int *g, double *mu, double *sigma,
                     double *dof, double *, double *logden, int *error) {
    denmvt(x, n, p, g, mu, sigma, dof, logden, error);
  }
  // fit() runs the two-pass iteration above.
  static constexpr bool kFusedFit = true;
  using FitWork = t::FitWork;
  static int fit_estep(const State &s, FitWork &w) { return t::fit_estep(s, w); }
  static void fit_mstep(const State &s, int covtype, FitWork &w) {
    t::fit_mstep(s, covtype, w);
  }
  static constexpr int kStartIterations = 20;
  static constexpr bool kClearsLoglik = false;
  static constexpr bool kResetsStartLoglik = true;
  // A failed start-up: its code plus 4 (6 or 7), scratch failure as it is.
  static int start_code(int st) { return relayer(st, st + 4); }

  static int density(const State &s, double *logden, Work &w) {
    return t::density(s.n, s.p, s.g, s.x, s.mu, s.sigma, s.dof, logden,
                      nullptr, w);
  }
  // Log-densities into tau, weights into tweight.
  static int moments(const State &s, Work &w) {
    return t::density(s.n, s.p, s.g, s.x, s.mu, s.sigma, s.dof, s.tau,
                      s.tweight, w);
  }
  // sumtau_k = sum tau, sumtauw_k = sum tau u,
  // dofconst_k = sum (log u - u) tau - (log h - psi(h)) sumtau_k with
  // h = (p + nu_k)/2, pro_k = sumtau_k / n (0 when sumtau_k < 2).
  static void estep_sums(const State &s);
  // The shard steps (family.hpp, frontends/shards.hpp).
  static constexpr int kShardSums = 0b101;
  static idx shard_msize(idx p, idx g) { return p * g + p * p * g; }
  static void shard_msums(const State &s, double *m);
  // Sums: loglik, sumtau, sumtauw, dofconst, locsum, scatter about the
  // entry mu.
  static void shard_finish(int n, int p, int g, int covtype, const double *sums,
                           const Params &a);
  // The same sums with tau first set to the indicators of clust.
  static void label_sums(const State &s, const int *clust);
  // sumtau_k / n, 0 when sumtau_k < 2.
  static double proportion(double st, int n) {
    return st < 2.0 ? 0.0 : st / static_cast<double>(n);
  }
  // Weighted locations and scale matrices, the degrees-of-freedom update
  // (upper end 200), then the scale-matrix structure.  Fixed scratch on the
  // stack; it cannot fail.
  static void mstep(const State &s, int covtype, Fitting);
  // locsum(j, k) = sum_i (x_ij tau_ik) u_ik, scatsum the t-weighted scatter
  // about mu, both triangles.
  static void class_sums(const State &s, double *locsum, double *,
                         double *scatsum);
  // initmvt_ with the classification sums' arrays as its unread spare
  // slots.
  static int start(const State &s, int covtype, int *clust, double *locsum,
                   double *skewsum, double *scatsum, int niter);
};

}  // namespace vk::t

#endif
