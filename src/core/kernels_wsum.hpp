// kernels_wsum.hpp -- weighted sums over the observations for the M-steps
// and classification steps: weighted column sums of the data and weighted
// scatter sums about a location.
//
// Every sum runs over the chunks of par::kChunk observations
// (parallel.hpp): within a chunk over its observations in order, from 0.0,
// one running sum per output entry, the term formed in a fixed order:
//   wcolsums:        s_j  = term(x_ij) + s_j
//   wscatter_upper:  s_rc = term((x_ir - mu_r) * (x_ic - mu_c)) + s_rc,  r <= c
// with term(v) = v * t_i, or (v * t_i) * u_i when a second weight u is
// given; the chunks' sums are added in chunk order from 0.0,
// out = s + out.  The chunks go to the threads (par::chunk_sums); the
// result does not depend on their number.  Within a chunk the observations
// are taken in blocks, transposed so that the sums of one observation (over
// j, or over r for a column c) form contiguous vectors; the running sums
// live in the scratch.
//
// The bodies live in kernels_wsum.cpp (baseline and AVX2 versions, no FMA).
#ifndef VELKORA_KERNELS_WSUM_HPP
#define VELKORA_KERNELS_WSUM_HPP

#include "frame.hpp"

namespace vk::kern {

// Observations per transposed block.
constexpr idx kSumBlock = 64;

// p rounded up to a multiple of 4.
inline idx pad4(idx p) { return p > 0 ? (p + 3) / 4 * 4 : 0; }

// Which components a multi-component sum forms: every one (w null), those
// whose weight is not below 2 (!(w_k < 2), a NaN weight included) or those
// whose weight is above 2 (w_k > 2).  Sums of the others are not written.
struct Which {
  enum Rule { kAll, kNotBelow2, kAbove2 };
  const double *w = nullptr;
  Rule rule = kAll;
  bool operator()(idx k) const {
    if (!w || rule == kAll) return true;
    return rule == kNotBelow2 ? !(w[k] < 2.0) : w[k] > 2.0;
  }
  Which shifted(idx k0) const { return Which{w ? w + k0 : nullptr, rule}; }
};

// Scratch of the weighted sums: a fixed buffer that lives on the caller's
// stack (96 KiB whatever p and g are), so that no sum can fail for want of
// memory.  Components are taken as many at a time as their running sums fit
// beside one transposed block; when not even one fits (p above about 60),
// the sums are formed by plain loops in the same order instead.
constexpr idx kScratchDoubles = 12288;
struct WsumScratch {
  double buf[kScratchDoubles];
};

// out[j] = sum_i term(x(i, j)) for j = 0..p-1; x is n x p, column-major;
// u may be null.
void wcolsums(idx n, idx p, const double *x, const double *t, const double *u,
              double *out, WsumScratch &s);

// Upper triangle (r <= c) of the weighted scatter about mu:
//   out[r + c * ldo] = sum_i term((x(i, r) - mu[r]) * (x(i, c) - mu[c])).
// The lower triangle of out is not touched; u may be null.
void wscatter_upper(idx n, idx p, const double *x, const double *mu,
                    const double *t, const double *u, double *out, idx ldo,
                    WsumScratch &s);

// All selected components in one pass over the data (each block of x is
// read once for all of them); the weights of component k are column k of
// t and u (n x g, u may be null).
//   wcolsums_g:       out[j + k p] as wcolsums with t_k, u_k
//   wscatter_upper_g: upper triangle of out[. + k p^2] (leading dimension p)
//                     as wscatter_upper about mu[. + k p] with t_k, u_k
//   wdiagsums_g:      the diagonal alone, for structures that keep nothing
//                     else: out[k ldk + j ldj] = sum_i term((x_ij - mu_jk)^2),
//                     bit for bit the diagonal wscatter_upper_g gives
void wcolsums_g(idx n, idx p, idx g, const double *x, const double *t,
                const double *u, Which which, double *out, WsumScratch &s);
void wscatter_upper_g(idx n, idx p, idx g, const double *x, const double *mu,
                      const double *t, const double *u, Which which, double *out,
                      WsumScratch &s);
void wdiagsums_g(idx n, idx p, idx g, const double *x, const double *mu,
                 const double *t, const double *u, Which which, double *out,
                 idx ldk, idx ldj, WsumScratch &s);

// The same sums over the observations [lo, hi) alone (lo at a chunk
// boundary; each chunk's sums from 0, added in chunk order), on the calling
// thread, into dst laid out as out: the one-chunk step of the routines
// above, for passes that hand their own chunks to the threads.
void wcolsums_g_range(idx n, idx p, idx g, const double *x, const double *t,
                      const double *u, Which which, double *dst, idx lo, idx hi,
                      WsumScratch &s);
void wscatter_upper_g_range(idx n, idx p, idx g, const double *x, const double *mu,
                            const double *t, const double *u, Which which, double *dst,
                            idx lo, idx hi, WsumScratch &s);
void wdiagsums_g_range(idx n, idx p, idx g, const double *x, const double *mu,
                       const double *t, const double *u, Which which, double *dst,
                       idx ldk, idx ldj, idx lo, idx hi, WsumScratch &s);

// wcolsums_g_range over a chunk taken in consecutive parts [lo, hi) (no
// part crossing a chunk boundary): fresh for the chunk's first part (the
// running sums start from 0), last for its last (they are added to dst,
// zeroed by the first part); the running sums stay in s between the calls,
// so the sums are those of one call over the chunk.  Every component
// selected; only where wcolsums_resumable(p, g) (all g components' running
// sums fit s beside a transposed block).
bool wcolsums_resumable(idx p, idx g);
void wcolsums_g_part(idx n, idx p, idx g, const double *x, const double *t, const double *u,
                     double *dst, idx lo, idx hi, bool fresh, bool last, WsumScratch &s);

// Rows whose p values fill about 256 KiB (half a second-level cache), a
// multiple of 256 rows between 256 and a chunk.
inline idx cache_rows(idx p) {
  idx r = (32768 / (p > 0 ? p : 1)) / 256 * 256;
  return r < 256 ? 256 : r > 2048 ? 2048 : r;
}

// Copy the upper triangle of the p x p matrix a into its lower triangle.
inline void mirror_upper(idx p, double *a) {
  for (idx c = 0; c < p; ++c)
    for (idx r = 0; r < c; ++r) a[c + r * p] = a[r + c * p];
}

}  // namespace vk::kern

#endif
