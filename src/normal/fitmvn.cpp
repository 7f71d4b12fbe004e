// fitmvn -- the iteration of the normal EM fit in two passes over the
// data, each one parallel region over the chunks (normal.hpp: fit_estep,
// fit_mstep).  The E-step's density, posterior step and sums and the
// M-step's location sums share the first pass; the scatter about the new
// locations, which needs every chunk's sums first, is the second.  Every
// sum is the chunk partial sums of the separate steps, added in chunk order
// (par::Parts), so the bits are theirs whatever the number of threads.
#include <cmath>

#include "mstep_finish.hpp"
#include "normal.hpp"

namespace vk::normal {

FitWork::FitWork(const State &s, int covtype)
    : dens(ext(s.p), ext(s.g)),
      lanes(ext(s.n), [&] { return Lane{kern::MahalScratch(ext(s.p)), PosteriorBlock(ext(s.g))}; }),
      logpro(ext(s.g)),
      estep_total(1 + ext(s.g) + ext(s.p) * ext(s.g)),
      mstep_total(ext(s.p) * (structure(covtype).diagonal ? 1 : ext(s.p)) * ext(s.g)),
      scatter(structure(covtype).diagonal ? ext(s.p) * ext(s.p) * ext(s.g) : 0),
      estep_parts(ext(s.n), 1 + ext(s.g) + ext(s.p) * ext(s.g)),
      mstep_parts(ext(s.n), mstep_total.size()),
      diagonal(structure(covtype).diagonal) {}

int fit_estep(const State &s, FitWork &w) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  double *linv = w.dens.linv.data(), *ck = w.dens.ck.data();
  idx done = 0;
  if (elliptical::factorise(p, g, s.sigma, linv, ck, &done, w.dens,
                            [&](idx, double sdet) { return log_constant(p, sdet); }) != 0)
    return estep<Family>(s, w.dens);
  double *logpro = w.logpro.data();
  for (idx k = 0; k < g; ++k)
    if (s.pro[k] > 0.0) logpro[k] = std::log(s.pro[k]);
  // Row of a chunk: its log-likelihood terms, column sums of tau, and
  // location sums (p x g).
  double *total = w.estep_total.data();
  const idx m = w.estep_total.size();
  for (idx e = 0; e < m; ++e) total[e] = 0.0;
  std::atomic<bool> failed{false};
  par::waves(w.estep_parts, [&](idx c0, idx c1) {
    if (failed.load(std::memory_order_relaxed)) return;
    par::for_chunk_range(c0, c1, w.lanes, [&](idx c, FitWork::Lane &lane) {
      if (failed.load(std::memory_order_relaxed)) return;
      const idx i0 = c * par::kChunk, i1 = i0 + par::chunk_len(n, c);
      elliptical::rows(n, p, g, s.x, s.mu, linv, ck, s.tau, i0, i1, lane.ms,
                       [](idx, double *lk, double cc, idx a, idx b) { log_density(lk, cc, a, b); });
      double *row = w.estep_parts.at(c0, c);
      double part = 0.0;
      idx fail = 0;
      if (posterior_rows(s.tau, s.pro, logpro, n, g, i0, i1, lane.post, &part, &fail) != 0) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      row[0] = part;
      tau_colsums(s.tau, n, g, i0, i1, row + 1);
      kern::WsumScratch ws;
      kern::wcolsums_g_range(n, p, g, s.x, s.tau, nullptr, kern::Which{}, row + 1 + g, i0, i1,
                             ws);
    });
    if (!failed.load(std::memory_order_relaxed)) w.estep_parts.add(c0, c1, total);
  });
  if (failed.load()) return estep<Family>(s, w.dens);
  *s.loglik = total[0];
  for (idx k = 0; k < g; ++k) {
    s.sumtau[k] = total[1 + k];
    s.pro[k] = Family::proportion(s.sumtau[k], s.n);
  }
  return 0;
}

void fit_mstep(const State &s, int covtype, FitWork &w) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  const kern::Which keep{s.sumtau, kern::Which::kNotBelow2};
  const Structure st = structure(covtype);
  kern::locations(p, g, keep, w.estep_total.data() + 1 + g, s.sumtau, s.mu, nullptr);
  double *total = w.mstep_total.data();
  const idx m = w.mstep_total.size();
  for (idx e = 0; e < m; ++e) total[e] = 0.0;
  // A diagonal structure keeps only the diagonals (p per component).
  par::waves(w.mstep_parts, [&](idx c0, idx c1) {
    par::for_chunk_range(c0, c1, w.lanes, [&](idx c, FitWork::Lane &) {
      const idx i0 = c * par::kChunk, i1 = i0 + par::chunk_len(n, c);
      double *row = w.mstep_parts.at(c0, c);
      kern::WsumScratch ws;
      if (w.diagonal)
        kern::wdiagsums_g_range(n, p, g, s.x, s.mu, s.tau, nullptr, keep, row, p, 1, i0, i1,
                                ws);
      else
        kern::wscatter_upper_g_range(n, p, g, s.x, s.mu, s.tau, nullptr, keep, row, i0, i1,
                                     ws);
    });
    w.mstep_parts.add(c0, c1, total);
  });
  const double *scatter = total;
  if (w.diagonal) {
    double *sc = w.scatter.data();
    for (idx k = 0; k < g; ++k)
      for (idx j = 0; j < p; ++j) sc[k * p * p + j * (p + 1)] = total[j + k * p];
    scatter = sc;
  }
  finish(s.n, s.p, s.g, st, s.sumtau, scatter, nullptr, s.sumtau, s.sigma, nullptr);
}

}  // namespace vk::normal
