// skewt.hpp -- the skew-t family's hooks for the shared E-steps and drivers
// (family.hpp).  Counts by value, statuses returned.  The density takes its
// scratch from the heap once per call (st_density.hpp); the drivers' work
// object is the per-component degrees-of-freedom switch, obtained once per
// fit; an exception (std::bad_alloc) reaches the caller's entry frame.
#ifndef VELKORA_SKEWT_SKEWT_HPP
#define VELKORA_SKEWT_SKEWT_HPP

#include "family.hpp"
#include "frame.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

// The arrays of one skew-t fit.
struct State {
  double *x;
  int n, p, g;
  double *pro = nullptr, *mu = nullptr, *sigma = nullptr, *tau = nullptr;
  double *sumtau = nullptr, *loglik = nullptr;
  double *dof = nullptr, *delta = nullptr, *eweight = nullptr;
  double *dofterm = nullptr, *eweightu = nullptr, *eweightu2 = nullptr;
  double *sumeweight = nullptr, *sumeweightu2 = nullptr, *dofconst = nullptr;
};

// The per-component switch of the density's degrees-of-freedom terms
// (dofflag_k == 3: none): the caller's in an exported E-step, every one on
// in a fit.
struct Work {
  Buffer<int> on;
  const int *dofflag;
  explicit Work(const int *flags) : dofflag(flags) {}
  Work(idx, idx g) : on(g), dofflag(on.data()) {
    for (idx k = 0; k < on.size(); ++k) on[k] = 1;
  }
};

// The skew-t family's hooks (family.hpp).
// (its own start-up: the degrees of freedom held at 4, without their terms)
struct Family : Traits<4, true, true, 4, true> {
  using State = skewt::State;
  using Work = skewt::Work;
  // eweight, dofterm, eweightu, eweightu2 in work1..4; sumeweight,
  // sumeweightu2, dofconst in wsum1..3.
  static State state(const Slots &a) {
    return {a.x,     a.n,     a.p,     a.g,     a.pro,   a.mu,    a.sigma,
            a.tau,   a.sumtau, a.loglik, a.dof,  a.delta, a.work1, a.work2,
            a.work3, a.work4, a.wsum1, a.wsum2, a.wsum3};
  }
  // ddmix's call: the family's exported log-density routine, denmst_.
  static void logden(double *x, int *n, int *p, int *g, double *mu, double *sigma,
                     double *dof, double *delta, double *logden, int *error) {
    denmst_(x, n, p, g, mu, sigma, dof, delta, logden, error);
  }
  static constexpr int kStartIterations = 20;
  static constexpr bool kClearsLoglik = true;
  static constexpr bool kResetsStartLoglik = false;
  // A failed start-up: its code plus 4 (6 or 7), scratch failure as it is.
  static int start_code(int st) { return relayer(st, st + 4); }

  // Log-densities (denmst_).
  static int density(const State &s, double *logden, Work &w);
  // Log-densities into tau and the latent expectations eweight, dofterm,
  // eweightu, eweightu2 (denmst2_).
  static int moments(const State &s, Work &w);
  // Over i in chunk order (par::ChunkSum): sumtau_k = sum tau, sumeweight_k = sum tau
  // eweight, sumeweightu2_k = sum tau eweightu2, dofconst_k = sum tau
  // dofterm; pro_k = sumtau_k / n, 0 when sumtau_k < 2 (a NaN sum keeps its
  // quotient).
  static void estep_sums(const State &s);
  // sumtau_k / n (0 for no observations), 0 when sumtau_k < 2.
  static double proportion(double st, int n) {
    return st < 2.0 ? 0.0 : n > 0 ? st / static_cast<double>(n) : 0.0;
  }
  // The M-step's two ends: scale matrices from the scatter sums in sigma,
  // then the structure step; locations and skewness vectors from their
  // sums in mu and delta.
  static void finish_scale(const State &s, int covtype);
  static void finish_locations(const State &s);
  // The shard steps (family.hpp, frontends/shards.hpp).
  static constexpr int kShardSums = 0b111;
  static idx shard_msize(idx p, idx g) { return 2 * p * g + p * p * g; }
  static void shard_msums(const State &s, double *m);
  // Sums: loglik, sumtau, sumeweight, sumeweightu2, dofconst, msum, dsum,
  // scatter (all about the entry values, as the M-step forms them).
  static void shard_finish(int n, int p, int g, int covtype, const double *sums,
                           const Params &a);
  // tau the indicators of clust, then the same sums.
  static void label_sums(const State &s, const int *clust);
  // Scale matrices from the entry locations and skewness vectors, the
  // structure step, then new locations and skewness vectors (mstepmst_);
  // then the degrees-of-freedom update, upper end 200 in an unlabelled fit
  // and 50 in a labelled one.  Fixed scratch on the stack; it cannot fail.
  static void mstep(const State &s, int covtype, Fitting fit);
  // mstepmst_ alone: degrees of freedom left as they are.
  static void mstep_parameters(const State &s, int covtype);
  static void class_sums(const State &s, double *locsum, double *skewsum,
                         double *scatsum);
  // initmst_ with the classification sums' arrays as its unread spare
  // slots.
  static int start(const State &s, int covtype, int *clust, double *locsum,
                   double *skewsum, double *scatsum, int niter);
  // The start-up from the partition clust with niter iterations (initmst_):
  // the log-likelihood of each iteration into trace[0..] (null: not
  // recorded), the iterations begun into *ran; a host's stop request (null:
  // none) may end it between iterations.  Its status: 0 or the failing
  // E-step's; scratch failure as an exception.
  static int startup(const State &s, int covtype, const int *clust, int niter,
                     double *trace, int *ran, em::Stop *stop);
};

}  // namespace vk::skewt

#endif
