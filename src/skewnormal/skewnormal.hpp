// skewnormal.hpp -- the skew-normal family's hooks for the shared E-steps
// and drivers (family.hpp), with its density as an internal call.  Counts
// by value, statuses returned.  The density takes its scratch from the heap
// once per call, in one allocation; an exception (std::bad_alloc) reaches
// the caller's entry frame.
#ifndef VELKORA_SKEWNORMAL_SKEWNORMAL_HPP
#define VELKORA_SKEWNORMAL_SKEWNORMAL_HPP

#include "family.hpp"
#include "frame.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

// Log-densities of every observation under every component and, when ew and
// ew2 are not null, the first two conditional moments of the latent
// truncated-normal variable.  n, p, g are taken as zero when negative.
// Returns 0, 11 (the scale matrix of a component cannot be factorised) or
// 22 (its Omega = Sigma + delta delta^T cannot); throws std::bad_alloc when
// its scratch cannot be obtained, before anything is written.
int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, const double *delta, double *logden,
            double *ew, double *ew2);

// The arrays of one skew-normal fit.
struct State {
  double *x;
  int n, p, g;
  double *pro = nullptr, *mu = nullptr, *sigma = nullptr, *tau = nullptr;
  double *sumtau = nullptr, *loglik = nullptr;
  double *delta = nullptr, *ew = nullptr, *ew2 = nullptr, *sumew2 = nullptr;
};

// The skew-normal family's hooks (family.hpp).
struct Family : Traits<3, false, true, 2> {
  using State = skewnormal::State;
  // Nothing held across iterations: the density takes its scratch per
  // call, as documented for it (a driver's iteration allocates what an
  // exported E-step does).
  struct Work {
    Work(idx, idx) {}
  };
  // ew, ew2 in work1, work2; sumew2 in wsum1.
  static State state(const Slots &a) {
    return {a.x,      a.n,      a.p,     a.g,     a.pro,   a.mu,   a.sigma,
            a.tau,    a.sumtau, a.loglik, a.delta, a.work1, a.work2, a.wsum1};
  }
  // ddmix's call: the family's exported log-density routine, denmsn_.
  static void logden(double *x, int *n, int *p, int *g, double *mu, double *sigma,
                     double *, double *delta, double *logden, int *error) {
    denmsn_(x, n, p, g, mu, sigma, delta, logden, error);
  }
  static constexpr int kStartIterations = 20;
  static constexpr bool kClearsLoglik = true;
  static constexpr bool kResetsStartLoglik = true;
  // A failed start-up: 4 whatever its code, scratch failure as it is.
  static int start_code(int st) { return relayer(st, 4); }

  static int density(const State &s, double *logden, Work &) {
    return skewnormal::density(s.n, s.p, s.g, s.x, s.mu, s.sigma, s.delta,
                               logden, nullptr, nullptr);
  }
  // Log-densities into tau, the latent moments into ew and ew2.
  static int moments(const State &s, Work &) {
    return skewnormal::density(s.n, s.p, s.g, s.x, s.mu, s.sigma, s.delta,
                               s.tau, s.ew, s.ew2);
  }
  // sumtau_k = sum tau, sumew2_k = sum tau ew2, pro_k = sumtau_k / n when
  // sumtau_k >= 2 (else 0, NaN included).
  static void estep_sums(const State &s);
  // sumtau_k / n when sumtau_k >= 2, else 0 (NaN included).
  static double proportion(double st, int n) {
    return st >= 2.0 ? st / static_cast<double>(n) : 0.0;
  }
  // The M-step's two ends: locations and skewness vectors from their sums
  // in mu and delta; scale matrices from the scatter sums in sigma, then
  // the structure step.
  static void finish_locations(const State &s);
  static void finish_scale(const State &s, int covtype);
  // The shard steps (family.hpp, frontends/shards.hpp).
  static constexpr int kShardSums = 0b001;
  static idx shard_msize(idx p, idx g) { return g + 2 * p * g + p * p * g; }
  static void shard_msums(const State &s, double *m);
  // Sums: loglik, sumtau, sumew2, sum tau ew, msum, dsum, scatter about the
  // entry mu (tau weights alone).
  static void shard_finish(int n, int p, int g, int covtype, const double *sums,
                           const Params &a);
  // tau the indicators of clust, then the same sums; pro_k = sumtau_k / n
  // unless sumtau_k < 2.
  static void label_sums(const State &s, const int *clust);
  // Locations and skewness vectors from the entry values, scatter matrices
  // about the new ones, then the structure step.  Fixed scratch on the
  // stack; it cannot fail.
  static void mstep(const State &s, int covtype, Fitting);
  // Unnormalised location, skewness and scatter sums.
  static void class_sums(const State &s, double *locsum, double *skewsum,
                         double *scatsum);
  // initmsn_ with the classification sums' arrays as its unread spare
  // slots.
  static int start(const State &s, int covtype, int *clust, double *locsum,
                   double *skewsum, double *scatsum, int niter);
};

}  // namespace vk::skewnormal

#endif
