// normal.hpp -- the normal family's hooks for the shared E-steps and
// drivers (family.hpp), and its steps as internal calls for any other
// routine that runs them (the start-ups from a partition, the two-group
// fit) without going through the exported wrappers.
//
// The functions take counts by value and assume n, p, g >= 1 (the exported
// wrappers check); they return status codes instead of writing `error`, and
// they take their scratch from a work object the caller allocates once, so
// that an EM loop does no allocation per iteration.  The only exception they
// can throw is std::bad_alloc (a work object's constructor, the posterior
// step's row).
#ifndef VELKORA_NORMAL_NORMAL_HPP
#define VELKORA_NORMAL_NORMAL_HPP

#include <cmath>

#include "elliptical.hpp"
#include "family.hpp"
#include "fit_passes.hpp"
#include "frame.hpp"
#include "structure.hpp"
#include "velkora_normal.h"

namespace vk::normal {

// log(2 pi) as the normal density writes it: one unit in the last place above
// the double nearest to log(2 pi).
constexpr double kLog2Pi = 1.8378770664093456;

// Scratch of density() (elliptical.hpp).
using Work = elliptical::Work;

// logden(i, k) = -((x_i - mu_k)' S_k^-1 (x_i - mu_k) * 0.5 + c_k),
// c_k = (p * kLog2Pi + log det S_k) * 0.5, S_k the upper triangle of
// sigma(., ., k) as factorised (and repaired if need be) by inverse3_.
// Returns 0, or 5 when the factorisation of component k failed (columns
// before k written, the rest untouched).
int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, double *logden, Work &w);

// The density's terms (elliptical.hpp): c_k = (p * kLog2Pi + log det S_k)
// * 0.5, and rows [i0, i1) of a column of squared distances turned into
// log-densities in place, lk_i = -(lk_i * 0.5 + c).
inline double log_constant(idx p, double sdet) {
  return (static_cast<double>(p) * kLog2Pi + std::log(sdet)) * 0.5;
}
inline void log_density(double *lk, double c, idx i0, idx i1) {
  for (idx i = i0; i < i1; ++i) lk[i] = -(lk[i] * 0.5 + c);
}

// dst_k = sum of tau(i, k) over the rows [lo, hi) (lo at a chunk
// boundary), k < g: each chunk's sum from 0 in row order, the chunks' sums
// added in chunk order, dst_k = part + dst_k, from dst_k = 0.
void tau_colsums(const double *tau, idx n, idx g, idx lo, idx hi, double *dst);

// Normal M-step: weighted locations and scatter matrices, components with
// sumtau_k < 2 set to zero, then getcov_ imposes covtype.  Its scratch is
// a fixed buffer on the stack; it cannot fail.
void mstep(int n, int p, int g, int covtype, const double *x,
           const double *tau, const double *sumtau, double *mu, double *sigma);

// The end of the normal M-step from the scatter sums (mstep_finish.hpp):
// scale matrices, scatter about the new locations or, with the moves dm
// and their weights w, about the entry ones (tmp: p x p scratch), then the
// structure step.
void finish(int n, int p, int g, const Structure &st, const double *sumtau,
            const double *scatter, const double *dm, const double *w, double *sigma,
            double *tmp);

// Classification sums: locsum(j, k) = sum_i x_ij tau_ik and
// scatsum(r, c, k) = sum_i ((x_ir - mu_rk)(x_ic - mu_ck)) tau_ik, both
// triangles.  Fixed scratch on the stack; it cannot fail.
void class_sums(int n, int p, int g, const double *x, const double *tau,
                const double *mu, double *locsum, double *scatsum);

// The arrays of one normal fit.
struct State {
  double *x;
  int n, p, g;
  double *pro = nullptr, *mu = nullptr, *sigma = nullptr, *tau = nullptr;
  double *sumtau = nullptr, *loglik = nullptr;
};

// One iteration of the normal EM fit in two passes over the data
// (fit_passes.hpp), the values bit for bit those of estep<Family>()
// followed by Family::mstep():
//   fit_estep: the first pass with the column sums of tau as the family's
//     sums; loglik, sumtau and pro from the totals.  A failing
//     factorisation or posterior row runs estep<Family>() instead.
//     Returns as estep<Family>().
//   fit_mstep: the locations from the first pass's sums, the scatter pass,
//     then the scale matrices and the structure step, as mstep() does.
//     Valid only after a successful fit_estep.
struct FitWork : passes::Work {
  FitWork(const State &s, int covtype)
      : passes::Work(ext(s.n), ext(s.p), ext(s.g), covtype, ext(s.g)) {}
};
int fit_estep(const State &s, FitWork &w);
void fit_mstep(const State &s, int covtype, FitWork &w);

// The normal family's hooks (family.hpp).
struct Family : Traits<1, false, false, 0> {
  using State = normal::State;
  using Work = normal::Work;
  static State state(const Slots &a) {
    return {a.x, a.n, a.p, a.g, a.pro, a.mu, a.sigma, a.tau, a.sumtau, a.loglik};
  }
  // ddmix's call: the family's exported log-density routine, denmvn_.
  static void logden(double *x, int *n, int *p, int *g, double *mu, double *sigma,
                     double *, double *, double *logden, int *error) {
    denmvn_(x, n, p, g, mu, sigma, logden, error);
  }
  // fit() runs the two-pass iteration above.
  static constexpr bool kFusedFit = true;
  using FitWork = normal::FitWork;
  static int fit_estep(const State &s, FitWork &w) { return normal::fit_estep(s, w); }
  static void fit_mstep(const State &s, int covtype, FitWork &w) {
    normal::fit_mstep(s, covtype, w);
  }
  static constexpr int kStartIterations = 10;
  static constexpr bool kClearsLoglik = false;
  static constexpr bool kResetsStartLoglik = false;
  // A failed start-up: its code plus 4 (6 or 7), scratch failure as it is.
  static int start_code(int st) { return relayer(st, st + 4); }

  static int density(const State &s, double *logden, Work &w) {
    return normal::density(s.n, s.p, s.g, s.x, s.mu, s.sigma, logden, w);
  }
  static int moments(const State &s, Work &w) { return density(s, s.tau, w); }
  // sumtau_k = sum_i tau_ik, pro_k = proportion(sumtau_k, n).
  static void estep_sums(const State &s);
  // sumtau_k / n, 0 when sumtau_k < 2.
  static double proportion(double st, int n) {
    return st < 2.0 ? 0.0 : st / static_cast<double>(n);
  }
  // The shard steps (family.hpp, frontends/shards.hpp).
  static constexpr int kShardSums = 0;
  static idx shard_msize(idx p, idx g) { return p * g + p * p * g; }
  static void shard_msums(const State &s, double *m);
  // Sums: loglik, sumtau, locsum, scatter about the entry mu.
  static void shard_finish(int n, int p, int g, int covtype, const double *sums,
                           const Params &a);
  // tau the indicators of clust, sumtau the label counts, pro = count / n
  // (0 when the count is below 2).
  static void label_sums(const State &s, const int *clust);
  static void mstep(const State &s, int covtype, Fitting) {
    normal::mstep(s.n, s.p, s.g, covtype, s.x, s.tau, s.sumtau, s.mu, s.sigma);
  }
  static void class_sums(const State &s, double *locsum, double *,
                         double *scatsum) {
    normal::class_sums(s.n, s.p, s.g, s.x, s.tau, s.mu, locsum, scatsum);
  }
  // initmvn_ with the classification sums' arrays as its unread spare
  // slots.
  static int start(const State &s, int covtype, int *clust, double *locsum,
                   double *skewsum, double *scatsum, int niter);
};

}  // namespace vk::normal

#endif
