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

// Per-observation arrays of one call of vk_shard_sums.
struct Columns {
  Buffer<double> c[5];
  double *ptr[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  Columns(idx n, idx g, int count) {
    for (int j = 0; j < count; ++j) {
      c[j].reset(n * g);
      ptr[j] = c[j].data();
    }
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

// One piece's share: the family's E-step on its n rows at the entry
// parameters a (its proportions copied into pro, g entries), then its
// M-step sums into sums (zeroed here).  col: tau, then the family's work
// arrays, n x g each.  When tau_out is not null the posterior
// probabilities go to its rows, ld apart by column.
template <class F>
int worker(const double *x, idx n, idx p, idx g, const Params &a, double *sums,
           double *const col[5], double *pro, double *tau_out, idx ld) {
  for (idx e = 0, m = sums_size<F>(p, g); e < m; ++e) sums[e] = 0.0;
  copy(a.pro, g, pro);
  double *next = sums + 1 + g, *w[3] = {nullptr, nullptr, nullptr};
  for (int j = 0; j < 3; ++j)
    if ((F::kShardSums >> j) & 1) {
      w[j] = next;
      next += g;
    }
  const Slots sl{const_cast<double *>(x), static_cast<int>(n), static_cast<int>(p),
                 static_cast<int>(g), pro, a.mu, a.sigma, a.dof, a.delta,
                 col[0], col[1], col[2], col[3], col[4], sums + 1, w[0], w[1], w[2], sums};
  const typename F::State s = F::state(sl);
  typename F::Work wk(p, g);
  const int st = estep<F>(s, wk);
  if (st != 0) return relayer(st, st + 10);
  F::shard_msums(s, next);
  if (tau_out)
    for (idx k = 0; k < g; ++k) copy(s.tau + k * n, n, tau_out + k * ld);
  return 0;
}

}  // namespace

Held::Held(const double *z, idx n, idx p, const int *rows, idx npieces)
    : n_(n), p_(p), npieces_(npieces), at_(npieces + 1), z_(n * p) {
  for (idx j = 0; j < npieces; ++j) at_[j + 1] = at_[j] + rows[j];
  for (idx j = 0; j < npieces; ++j) {
    const idx a = at_[j], m = at_[j + 1] - a;
    double *to = z_.data() + a * p;
    for (idx c = 0; c < p; ++c) copy(z + c * n + a, m, to + c * m);
  }
}

void Held::piece(idx j, double *out) const {
  copy(z_.data() + at_[j] * p_, piece_rows(j) * p_, out);
}

int Held::sums(int distr, idx g, double *par, double *sums, double *tau) {
  int status = -1;
  const Params a(par, p_, g);
  with_family(distr, [&](auto tag) {
    using F = typename decltype(tag)::type;
    const int arrays = 1 + F::kWorkArrays;
    const idx m = sums_size<F>(p_, g);
    if (g != g_ || arrays > arrays_ || m > part_.size()) {
      // sized for the largest piece; rebuilt only when g changes or the
      // family needs more than is held
      idx most = 0;
      for (idx j = 0; j < npieces_; ++j) most = piece_rows(j) > most ? piece_rows(j) : most;
      g_ = 0;
      arrays_ = 0;
      for (int c = 0; c < 5; ++c) col_[c].reset(c < arrays ? most * g : 0);
      pro_.reset(g);
      part_.reset(m);
      g_ = g;
      arrays_ = arrays;
    }
    double *col[5];
    for (int c = 0; c < 5; ++c) col[c] = c < arrays ? col_[c].data() : nullptr;
    for (idx j = 0; j < npieces_; ++j) {
      double *to = j == 0 ? sums : part_.data();
      status = worker<F>(z_.data() + at_[j] * p_, piece_rows(j), p_, g, a, to, col,
                         pro_.data(), tau ? tau + at_[j] : nullptr, n_);
      if (status != 0) {
        if (j > 0) copy(part_.data(), m, sums);
        return;
      }
      // the pieces' sums added in piece order, as the R layer added those
      // of one call per piece
      if (j > 0)
        for (idx e = 0; e < m; ++e) sums[e] = sums[e] + part_[e];
    }
  });
  return status;
}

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
      vk::shard::Columns col(nn, gg, 1 + F::kWorkArrays);
      vk::Buffer<double> pro(gg);
      *status = vk::shard::worker<F>(x, nn, pp, gg, a, sums, col.ptr, pro.data(),
                                     *keep == 1 ? tau : nullptr, nn);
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
