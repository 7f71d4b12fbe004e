// fit_passes.hpp -- one EM iteration of the normal and t fits in two passes
// over the data, each one parallel region over the chunks (parallel.hpp).
//
//   estep_pass: for each chunk, the family's log-densities (elliptical.hpp),
//     the posterior step's rows (gettau's), the family's E-step sums and the
//     M-step's weighted location sums, sum_i (x_ij tau_ik) [u_ik], formed
//     while the chunk is in cache (with many variables, in parts of rows
//     that fit the second-level cache).  The locations need only these
//     sums, so they join the E-step's pass.
//   scatter_pass: the weighted scatter about the new locations (which need
//     every chunk's location sums first), or its diagonal.
//
// Each sum is formed per chunk exactly as the separate steps form it (the
// same one-chunk kernels), and the chunks' sums are added in chunk order
// (par::Parts), so the values are bit for bit those of the separate steps
// on any number of threads.  All scratch is obtained by Work's constructor,
// before the fit's first iteration.
#ifndef VELKORA_CORE_FIT_PASSES_HPP
#define VELKORA_CORE_FIT_PASSES_HPP

#include <atomic>
#include <cmath>

#include "elliptical.hpp"
#include "frame.hpp"
#include "kernels_wsum.hpp"
#include "parallel.hpp"
#include "structure.hpp"
#include "tau.hpp"

namespace vk::passes {

// The scratch of one fit: the density's factors, each thread's block
// scratch, the chunks' partial sums of the two passes and their totals.
// The E-step total holds loglik, the family's nsums sums, then the
// location sums (p x g).
struct Work {
  struct Lane {
    kern::MahalScratch ms;
    PosteriorBlock post;
  };
  idx nsums;
  bool diagonal;
  elliptical::Work dens;
  kern::FactorShape shape;
  par::PerThread<Lane> lanes;
  Buffer<double> logpro, estep_total, mstep_total, scatter;
  par::Parts estep_parts, mstep_parts;
  Work(idx n, idx p, idx g, int covtype, idx nsums_)
      : nsums(nsums_),
        diagonal(structure(covtype).diagonal),
        dens(p, g),
        shape(p, g),
        lanes(n, [&] { return Lane{kern::MahalScratch(p), PosteriorBlock(g)}; }),
        logpro(g),
        estep_total(1 + nsums + p * g),
        mstep_total(p * (diagonal ? 1 : p) * g),
        scatter(diagonal ? p * p * g : 0),
        estep_parts(n, estep_total.size()),
        mstep_parts(n, mstep_total.size()) {}
  double loglik() const { return estep_total[0]; }
  const double *sums() const { return estep_total.data() + 1; }
  const double *locsums() const { return estep_total.data() + 1 + nsums; }
};

// The first pass at the parameters (mu, sigma, pro): constant(k, det S_k)
// and finish(k, column k, c_k, i0, i1) are the family's density terms
// (elliptical::density), sums(i0, i1, dst) the family's E-step sums over
// the rows [i0, i1) of tau (nsums of them; after the posterior step), u
// (n x g) the weights of the location sums (null: none; written by finish
// before it is read).  Returns 0 with the totals in w, or 1 when a
// factorisation or a posterior row failed: the caller then runs its
// separate E-step, which finds the same failure (the log-densities are a
// function of the parameters alone) and leaves what it leaves.
template <class Constant, class Finish, class Sums>
int estep_pass(idx n, idx p, idx g, const double *x, const double *mu, const double *sigma,
               const double *pro, double *tau, const double *u, Work &w,
               Constant &&constant, Finish &&finish, Sums &&sums) {
  double *linv = w.dens.linv.data(), *ck = w.dens.ck.data();
  idx done = 0;
  if (elliptical::factorise(p, g, sigma, linv, ck, &done, w.dens, constant) != 0) return 1;
  double *logpro = w.logpro.data();
  for (idx k = 0; k < g; ++k)
    if (pro[k] > 0.0) logpro[k] = std::log(pro[k]);
  w.shape.describe(linv, g);
  double *total = w.estep_total.data();
  const idx m = w.estep_total.size();
  for (idx e = 0; e < m; ++e) total[e] = 0.0;
  // A chunk goes through the density, the posterior step and the location
  // sums in parts of rows that stay in the second-level cache (about 256
  // KiB of x), so that the location sums do not read x from memory again;
  // their running sums carry over from part to part (the same sums as over
  // the whole chunk at once).
  const idx sub = kern::wcolsums_resumable(p, g) ? kern::cache_rows(p) : par::kChunk;
  std::atomic<bool> failed{false};
  par::waves(w.estep_parts, [&](idx c0, idx c1) {
    if (failed.load(std::memory_order_relaxed)) return;
    par::for_chunk_range(c0, c1, w.lanes, [&](idx c, Work::Lane &lane) {
      if (failed.load(std::memory_order_relaxed)) return;
      const idx i0 = c * par::kChunk, i1 = i0 + par::chunk_len(n, c);
      double *row = w.estep_parts.at(c0, c);
      double part = 0.0;
      idx fail = 0;
      kern::WsumScratch ws;
      for (idx s0 = i0; s0 < i1; s0 += sub) {
        const idx s1 = i1 - s0 < sub ? i1 : s0 + sub;
        elliptical::rows(n, p, g, x, mu, linv, ck, tau, s0, s1, lane.ms, finish, &w.shape);
        if (posterior_rows(tau, pro, logpro, n, g, s0, s1, lane.post, &part, &fail) != 0) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        if (sub < par::kChunk)
          kern::wcolsums_g_part(n, p, g, x, tau, u, row + 1 + w.nsums, s0, s1, s0 == i0,
                                s1 == i1, ws);
      }
      row[0] = part;
      sums(i0, i1, row + 1);
      if (sub >= par::kChunk)
        kern::wcolsums_g_range(n, p, g, x, tau, u, kern::Which{}, row + 1 + w.nsums, i0, i1,
                               ws);
    });
    if (!failed.load(std::memory_order_relaxed)) w.estep_parts.add(c0, c1, total);
  });
  return failed.load() ? 1 : 0;
}

// The second pass: the weighted scatter sums of the components keep
// selects about mu (upper triangles, or the diagonals alone for a diagonal
// structure), as wscatter_upper_g or wdiagsums_g form them.  Returns them
// laid out as those routines' out (p x p x g; only the entries they write
// are meaningful).
inline const double *scatter_pass(idx n, idx p, idx g, const double *x, const double *mu,
                                  const double *tau, const double *u, const kern::Which &keep,
                                  Work &w) {
  double *total = w.mstep_total.data();
  const idx m = w.mstep_total.size();
  for (idx e = 0; e < m; ++e) total[e] = 0.0;
  par::waves(w.mstep_parts, [&](idx c0, idx c1) {
    par::for_chunk_range(c0, c1, w.lanes, [&](idx c, Work::Lane &) {
      const idx i0 = c * par::kChunk, i1 = i0 + par::chunk_len(n, c);
      double *row = w.mstep_parts.at(c0, c);
      kern::WsumScratch ws;
      if (w.diagonal)
        kern::wdiagsums_g_range(n, p, g, x, mu, tau, u, keep, row, p, 1, i0, i1, ws);
      else
        kern::wscatter_upper_g_range(n, p, g, x, mu, tau, u, keep, row, i0, i1, ws);
    });
    w.mstep_parts.add(c0, c1, total);
  });
  if (!w.diagonal) return total;
  // the diagonals (p per component) onto the diagonals of p x p matrices
  double *sc = w.scatter.data();
  for (idx k = 0; k < g; ++k)
    for (idx j = 0; j < p; ++j) sc[k * p * p + j * (p + 1)] = total[j + k * p];
  return sc;
}

}  // namespace vk::passes

#endif
