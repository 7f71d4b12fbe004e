// gettau_, gettau2_ -- posterior probabilities of component membership and
// the log-likelihood from the log-densities, row by row:
//   b_k = log pro_k + log f_ik (0 for pro_k <= 0),  m = largest non-zero b_k,
//   tau_ik = exp(b_k - m) / s,  s = sum_k exp(b_k - m),
//   loglik += log s + m.
// gettau2_ also leaves uncertain rows (largest tau below 0.8) at zero.
//
// The rows go in blocks of kRows: the terms, the maxima, the exponentials,
// the sums and their logarithms over a whole block at a time, four rows per
// vector (exp4, log4), each row's operations in the order above; then
// the log-likelihood terms are added in row order and the rows written.
#include <cmath>

#include "kernels_math.hpp"
#include "parallel.hpp"
#include "tau.hpp"

namespace vk {
namespace {

using namespace kern::simd;

constexpr double kCertain = 0.8;

// Rows per block: a divisor of par::kChunk and a multiple of 4.
constexpr idx kRows = kPosteriorRows;

using Block = PosteriorBlock;

// e(k, b) = log pro_k + tau(i0 + b, k) (0 for pro_k <= 0) and m(b) their
// largest non-zero value (nonzeromax: NaN skipped, 0 when none), for
// b < nb; the lanes up to the next multiple of 4 get terms 0.
VK_INLINE void terms_block(const double *tau, const double *pro,
                           const double *logpro, idx n, idx g, idx i0, idx nb,
                           double *e, double *mout) {
  const idx nb4 = (nb + 3) & ~idx(3);
  for (idx k = 0; k < g; ++k) {
    double *ek = e + k * kRows;
    const double *tk = tau + k * n + i0;
    if (pro[k] > 0.0) {
      const double lp = logpro[k];
      idx b = 0;
      for (; b + 4 <= nb; b += 4) st4(ek + b, lp + ld4(tk + b));
      for (; b < nb; ++b) ek[b] = lp + tk[b];
      for (; b < nb4; ++b) ek[b] = 0.0;
    } else {
      for (idx b = 0; b < nb4; ++b) ek[b] = 0.0;
    }
  }
  const v4 zero = splat(0.0);
  for (idx b = 0; b < nb4; b += 4) {
    v4 m = zero;
    v4i any = m != m;  // all false
    for (idx k = 0; k < g; ++k) {
      const v4 v = ld4(e + k * kRows + b);
      // |v| > 0 (an ordered not-equal would do, but valgrind's emulation
      // of vcmpneq_oq takes NaN as unequal)
      const v4i nz = from_bits(bits(v) & 0x7fffffffffffffffLL) > 0.0;
      m = sel(nz & (~any | (v > m)), v, m);
      any = any | nz;
    }
    st4(mout + b, m);
  }
}

// The block's rows [i0, i0 + nb) in order: converted in place, their
// log-likelihood terms added to *part.  Stops at the first failing row,
// *fail set to it, rows before it written; returns 0, 6 or 7.
template <bool cut>
VK_CLONES int block_rows(double *tau, const double *pro, const double *logpro,
                         idx n, idx g, idx i0, idx nb, double *e, double *mv,
                         double *sv, double *lv, double *rv, double *part,
                         idx *fail) {
  terms_block(tau, pro, logpro, n, g, i0, nb, e, mv);
  const idx nb4 = (nb + 3) & ~idx(3);
  for (idx b = 0; b < nb4; b += 4) {
    const v4 m = ld4(mv + b);
    v4 s = splat(0.0);
    for (idx k = 0; k < g; ++k) {
      if (!(pro[k] > 0.0)) continue;
      double *ek = e + k * kRows + b;
      const v4 t = exp4(ld4(ek) - m);
      st4(ek, t);
      s = t + s;
    }
    st4(sv + b, s);
    st4(lv + b, log4(s));
    st4(rv + b, 1.0 / s);
  }
  // The log-likelihood in row order; the first failing row ends the block.
  int code = 0;
  idx nw = nb;
  bool zero_rows = false;
  for (idx b = 0; b < nb; ++b) {
    if (mv[b] == 0.0) {
      if (!cut) {
        code = 6;
        nw = b;
        break;
      }
      zero_rows = true;
      continue;
    }
    *part = (lv[b] + mv[b]) + *part;
    if (sv[b] < 1.0) {
      code = 7;
      nw = b;
      break;
    }
  }
  // A row without a non-zero term is written with scale factor 1: its
  // terms b_k themselves (zeros; NaN stays NaN).
  if (cut && zero_rows)
    for (idx b = 0; b < nw; ++b) {
      if (mv[b] != 0.0) continue;
      rv[b] = 1.0;
      for (idx k = 0; k < g; ++k)
        e[k * kRows + b] = pro[k] > 0.0 ? logpro[k] + tau[i0 + b + k * n] : 0.0;
    }
  // Rows [0, nw): tau_ik = r e_k (r = 1 / s), then the certainty cut.
  if (!cut || g <= 1) {
    for (idx k = 0; k < g; ++k) {
      double *tk = tau + k * n + i0;
      const double *ek = e + k * kRows;
      idx b = 0;
      for (; b + 4 <= nw; b += 4) st4(tk + b, ld4(rv + b) * ld4(ek + b));
      for (; b < nw; ++b) tk[b] = rv[b] * ek[b];
    }
  } else {
    for (idx b = 0; b < nw; b += 4) {
      const v4 r = ld4(rv + b);
      v4 mx = r * ld4(e + b);
      for (idx k = 1; k < g; ++k) {
        const v4 v = r * ld4(e + k * kRows + b);
        mx = sel(v > mx, v, mx);
      }
      const v4i keep = ~(mx < kCertain);
      const idx lanes = nw - b < 4 ? nw - b : 4;
      for (idx k = 0; k < g; ++k) {
        const v4 v = sel(keep, r * ld4(e + k * kRows + b), splat(0.0));
        double *tk = tau + k * n + i0 + b;
        if (lanes == 4)
          st4(tk, v);
        else
          for (idx l = 0; l < lanes; ++l) tk[l] = v[l];
      }
    }
  }
  if (code != 0) *fail = i0 + nw;
  return code;
}

// Rows [i0, i1) in order, in blocks; *part as block_rows (the caller sets
// it to 0).  The sum runs in a local (the chunks' sums sit side by side in
// memory, shared between threads) and is stored on every way out.
template <bool cut>
int rows(double *tau, const double *pro, const double *logpro, idx n, idx g,
         idx i0, idx i1, Block &w, double *part_out, idx *fail) {
  double part = *part_out;
  int code = 0;
  for (idx b0 = i0; b0 < i1 && code == 0; b0 += kRows) {
    const idx nb = i1 - b0 < kRows ? i1 - b0 : kRows;
    code = block_rows<cut>(tau, pro, logpro, n, g, b0, nb, w.e, w.m, w.s, w.l,
                           w.r, &part, fail);
  }
  *part_out = part;
  return code;
}

// The first row of [i0, i1) without a non-zero term, or -1.
VK_CLONES idx first_zero_row(const double *tau, const double *pro,
                             const double *logpro, idx n, idx g, idx i0,
                             idx i1, double *e, double *mv) {
  for (idx b0 = i0; b0 < i1; b0 += kRows) {
    const idx nb = i1 - b0 < kRows ? i1 - b0 : kRows;
    terms_block(tau, pro, logpro, n, g, b0, nb, e, mv);
    for (idx b = 0; b < nb; ++b)
      if (mv[b] == 0.0) return b0 + b;
  }
  return -1;
}

// The rows in chunks of par::kChunk: each chunk's log-likelihood terms are
// summed in row order from 0, and the chunks' sums are added to the total
// in chunk order, loglik = part_c + loglik, whatever the number of
// threads.  The state at a failure is that of the rows taken one after the
// other: rows before the failing one converted, the rest untouched, loglik
// covering the rows converted (and the failing row for code 7).
//
// With several threads the rows are converted in place in any order, so
// the first row of code 6 (no non-zero term: found without any exponential)
// is found first, in a pass that writes nothing, and only the rows before
// it are converted.  Code 7 cannot arise there: the term equal to m
// contributes exp(0) = 1 to a sum of non-negative terms, so s >= 1 or s is
// NaN; the test stays as the guard it is.
template <bool cut>
void posterior(double *tau, const double *pro, double *loglik, int n_, int g_,
               int *error) {
  const idx n = ext(n_), g = ext(g_);
  Buffer<double> logpro(g);  // before any output is written
  for (idx k = 0; k < g; ++k)
    if (pro[k] > 0.0) logpro[k] = std::log(pro[k]);
  const idx nc = par::nchunks(n);
  if (par::threads() <= 1 || nc <= 1) {
    Block w(g);
    *error = 0;
    *loglik = 0.0;
    for (idx c = 0; c < nc; ++c) {
      const idx i0 = c * par::kChunk;
      double part = 0.0;
      idx fail = 0;
      const int st = rows<cut>(tau, pro, logpro.data(), n, g, i0,
                               i0 + par::chunk_len(n, c), w, &part, &fail);
      *loglik = part + *loglik;
      if (st != 0) {
        *error = st;
        return;
      }
    }
    return;
  }
  Buffer<double> parts(nc);
  Buffer<idx> fails(nc);
  Buffer<int> codes(nc);
  par::PerThread<Block> scratch(n, [&] { return Block(g); });
  *error = 0;
  *loglik = 0.0;
  // The first row without a non-zero term (n when there is none).
  idx limit = n;
  if (!cut) {
    par::for_chunks(n, scratch, [&](idx i0, idx nb, Block &w) {
      fails[i0 / par::kChunk] =
          first_zero_row(tau, pro, logpro.data(), n, g, i0, i0 + nb, w.e, w.m);
    });
    for (idx c = 0; c < nc && limit == n; ++c)
      if (fails[c] >= 0) limit = fails[c];
  }
  const idx nconv = par::nchunks(limit);
  par::for_chunks(limit, scratch, [&](idx i0, idx nb, Block &w) {
    const idx c = i0 / par::kChunk;
    parts[c] = 0.0;
    codes[c] = rows<cut>(tau, pro, logpro.data(), n, g, i0, i0 + nb, w,
                         &parts[c], &fails[c]);
  });
  for (idx c = 0; c < nconv; ++c) {
    *loglik = parts[c] + *loglik;
    if (codes[c] != 0) {
      *error = codes[c];
      return;
    }
  }
  if (limit < n) *error = 6;
}

}  // namespace

int posterior_rows(double *tau, const double *pro, const double *logpro, idx n, idx g,
                   idx i0, idx i1, PosteriorBlock &w, double *part, idx *fail) {
  return rows<false>(tau, pro, logpro, n, g, i0, i1, w, part, fail);
}

void gettau(double *tau, const double *pro, double *loglik, int n, int g,
            int *error) {
  posterior<false>(tau, pro, loglik, n, g, error);
}

void gettau2(double *tau, const double *pro, double *loglik, int n, int g,
             int *error) {
  posterior<true>(tau, pro, loglik, n, g, error);
}

}  // namespace vk

extern "C" VK_API void gettau_(double *tau, double *pro, double *loglik,
                               int *n, int *g, int *error) {
  vk::guard(error, [&] { vk::gettau(tau, pro, loglik, *n, *g, error); });
}

extern "C" VK_API void gettau2_(double *tau, double *pro, double *loglik,
                                int *n, int *g, int *error) {
  vk::guard(error, [&] { vk::gettau2(tau, pro, loglik, *n, *g, error); });
}
