// gettau_, gettau2_ -- posterior probabilities of component membership and
// the log-likelihood from the log-densities, row by row:
//   b_k = log pro_k + log f_ik (0 for pro_k <= 0),  m = largest non-zero b_k,
//   tau_ik = exp(b_k - m) / s,  s = sum_k exp(b_k - m),
//   loglik += log s + m.
// gettau2_ also leaves uncertain rows (largest tau below 0.8) at zero.
#include <cmath>

#include "parallel.hpp"
#include "tau.hpp"

namespace vk {
namespace {

constexpr double kCertain = 0.8;

// b_k = log pro_k + row_k (0 for pro_k <= 0) for the row at `row` (stride
// n); returns the scaling maximum m (0 when no term is non-zero).
inline double terms(const double *row, idx n, idx g, const double *pro,
                    const double *logpro, double *b) {
  for (idx k = 0; k < g; ++k) b[k] = row[k * n];
  for (idx k = 0; k < g; ++k) b[k] = pro[k] > 0.0 ? logpro[k] + b[k] : 0.0;
  return nonzeromax(b, g);
}

// Rows [i0, i1) in order: each converted in place, its log-likelihood term
// added to *part (which the caller sets to 0).  Stops at the first failing
// row, *fail set to it; returns 0, 6 or 7.
template <bool cut>
int rows(double *tau, const double *pro, const double *logpro, idx n, idx g,
         idx i0, idx i1, double *b, double *part_out, idx *fail) {
  // The sum runs in a local (the chunks' sums sit side by side in memory,
  // shared between threads) and is stored on every way out.
  double part = *part_out;
  struct Store {
    double &from;
    double *to;
    ~Store() { *to = from; }
  } store{part, part_out};
  for (idx i = i0; i < i1; ++i) {
    double *row = tau + i;  // stride n
    const double m = terms(row, n, g, pro, logpro, b);
    if (m == 0.0) {
      if (!cut) {
        *fail = i;
        return 6;
      }
      // No term: the row is written with scale factor 1 (zeros).
      for (idx k = 0; k < g; ++k) row[k * n] = 1.0 * b[k];
    } else {
      double s = 0.0;
      for (idx k = 0; k < g; ++k) {
        if (pro[k] > 0.0) {
          b[k] = std::exp(b[k] - m);
          s = b[k] + s;
        }
      }
      part = (std::log(s) + m) + part;
      if (s < 1.0) {
        *fail = i;
        return 7;
      }
      const double r = 1.0 / s;
      for (idx k = 0; k < g; ++k) row[k * n] = r * b[k];
    }
    if (cut && g > 1) {
      double mx = row[0];
      for (idx k = 1; k < g; ++k)
        if (row[k * n] > mx) mx = row[k * n];
      if (mx < kCertain)
        for (idx k = 0; k < g; ++k) row[k * n] = 0.0;
    }
  }
  return 0;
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
  Buffer<double> b(g), logpro(g);  // before any output is written
  for (idx k = 0; k < g; ++k)
    if (pro[k] > 0.0) logpro[k] = std::log(pro[k]);
  const idx nc = par::nchunks(n);
  if (par::threads() <= 1 || nc <= 1) {
    *error = 0;
    *loglik = 0.0;
    for (idx c = 0; c < nc; ++c) {
      const idx i0 = c * par::kChunk;
      double part = 0.0;
      idx fail = 0;
      const int st = rows<cut>(tau, pro, logpro.data(), n, g, i0,
                               i0 + par::chunk_len(n, c), b.data(), &part, &fail);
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
  // Each thread's row, padded so that no two threads write one cache line.
  par::PerThread<Buffer<double>> scratch(n, [&] { return Buffer<double>(g + 16); });
  *error = 0;
  *loglik = 0.0;
  // The first row without a non-zero term (n when there is none).
  idx limit = n;
  if (!cut) {
    par::for_chunks(n, scratch, [&](idx i0, idx nb, Buffer<double> &bw) {
      idx f = -1;
      for (idx i = i0; i < i0 + nb && f < 0; ++i)
        if (terms(tau + i, n, g, pro, logpro.data(), bw.data()) == 0.0) f = i;
      fails[i0 / par::kChunk] = f;
    });
    for (idx c = 0; c < nc && limit == n; ++c)
      if (fails[c] >= 0) limit = fails[c];
  }
  const idx nconv = par::nchunks(limit);
  par::for_chunks(limit, scratch, [&](idx i0, idx nb, Buffer<double> &bw) {
    const idx c = i0 / par::kChunk;
    parts[c] = 0.0;
    codes[c] = rows<cut>(tau, pro, logpro.data(), n, g, i0, i0 + nb, bw.data(),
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
