// shards.cpp -- one EM iteration split between the workers holding the
// shards of the data (the E-step and the per-component sums of the M-step
// over their rows) and the caller (the rest of the M-step from the added
// sums).  The workers run the family's own E-step (family.hpp) and its
// M-step sums (shard_msums); the caller runs the family's own M-step from
// the added sums (its shard_finish hook); layouts and the contract are in
// shards.hpp.
#include "shards.hpp"

#include "em.hpp"
#include "families.hpp"
#include "family.hpp"
#include "frame.hpp"

namespace vk::shard {
namespace {

// Per-observation arrays and per-component sums of one worker's E-step.
struct Columns {
  Buffer<double> c[5];
  Columns(idx n, idx g, int count) {
    for (int j = 0; j < count; ++j) c[j].reset(n * g);
  }
};

void copy(const double *from, idx m, double *to) {
  for (idx e = 0; e < m; ++e) to[e] = from[e];
}

// Sums of family F: loglik, sumtau, the E-step's sums of its kShardSums
// slots, then its M-step sums (shard_msums).
template <class F>
idx sums_size(idx p, idx g) {
  idx e = 1;
  for (int j = 0; j < 3; ++j) e += (F::kShardSums >> j) & 1;
  return 1 + e * g + F::shard_msize(p, g);
}

// One worker's share: the family's E-step on its rows at the entry
// parameters a (its proportions a copy), then its M-step sums.
template <class F>
int worker(const double *x, idx n, idx p, idx g, const Params &a, double *sums,
           double *tau_out) {
  Columns col(n, g, 1 + F::kWorkArrays);  // tau, then the family's work arrays
  Buffer<double> pro(g);
  copy(a.pro, g, pro.data());
  double *next = sums + 1 + g, *w[3] = {nullptr, nullptr, nullptr};
  for (int j = 0; j < 3; ++j)
    if ((F::kShardSums >> j) & 1) {
      w[j] = next;
      next += g;
    }
  const Slots sl{const_cast<double *>(x), static_cast<int>(n), static_cast<int>(p),
                 static_cast<int>(g), pro.data(), a.mu, a.sigma, a.dof, a.delta,
                 col.c[0].data(), col.c[1].data(), col.c[2].data(), col.c[3].data(),
                 col.c[4].data(), sums + 1, w[0], w[1], w[2], sums};
  const typename F::State s = F::state(sl);
  typename F::Work wk(p, g);
  const int st = estep<F>(s, wk);
  if (st != 0) return relayer(st, st + 10);
  F::shard_msums(s, next);
  if (tau_out) copy(s.tau, n * g, tau_out);
  return 0;
}

}  // namespace
}  // namespace vk::shard

extern "C" void vk_shard_size(int *distr, int *p, int *g, int *size) {
  *size = 0;
  if (*p <= 0 || *g <= 0) return;
  vk::with_family(*distr, [&](auto tag) {
    *size = static_cast<int>(vk::shard::sums_size<typename decltype(tag)::type>(*p, *g));
  });
}

extern "C" void vk_shard_sums(int *distr, double *x, int *n, int *p, int *g,
                              double *par, double *sums, int *keep, double *tau,
                              int *status) {
  *status = -1;
  if (*n <= 0 || *p <= 0 || *g <= 0) return;
  vk::guard(status, [&] {
    const vk::idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    const vk::Params a(par, pp, gg);
    vk::with_family(*distr, [&](auto tag) {
      using F = typename decltype(tag)::type;
      const vk::idx m = vk::shard::sums_size<F>(pp, gg);
      for (vk::idx e = 0; e < m; ++e) sums[e] = 0.0;
      *status = vk::shard::worker<F>(x, nn, pp, gg, a, sums, *keep == 1 ? tau : nullptr);
    });
  });
}

extern "C" void vk_shard_finish(int *distr, int *n, int *p, int *g,
                                int *covtype, double *sums, double *par,
                                int *status) {
  *status = -1;
  if (*n <= 0 || *p <= 0 || *g <= 0) return;
  vk::guard(status, [&] {
    const vk::idx pp = vk::ext(p), gg = vk::ext(g);
    const vk::Params a(par, pp, gg);
    vk::with_family(*distr, [&](auto tag) {
      decltype(tag)::type::shard_finish(*n, *p, *g, *covtype, sums, a);
      *status = 0;
    });
  });
}

extern "C" void vk_shard_settled(double *lktrace, int *iter, double *eps,
                                 int *stop) {
  // the R layer's rule (em.hpp, Rule::aitken), as the unsharded fits
  *stop = *iter >= 4 && vk::em::aitken_settled(lktrace, *iter, *eps) ? 1 : 0;
}
