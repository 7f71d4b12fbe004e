// datachecks.cpp -- the R layer's passes over the data (datachecks.hpp).
// R forms colSums, colMeans, rowSums and var's sums in long double, in
// order over one column (or, for rowSums, over the columns of one row); the
// passes here do the same, so each value has R's bits.
#include "datachecks.hpp"

#include <cmath>
#include <limits>

#include "families.hpp"
#include "parallel.hpp"

namespace vk::checks {
namespace {

void one_column(const double *v, idx n, bool moments, double *out) {
  bool nan = false, nonfinite = false;
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  long double sq = 0.0L, ab = 0.0L;
  for (idx i = 0; i < n; ++i) {
    const double a = v[i];
    if (a != a) nan = true;
    if (!std::isfinite(a)) nonfinite = true;
    if (a < lo) lo = a;
    if (a > hi) hi = a;
    sq += a * a;
    ab += std::fabs(a);
  }
  out[kNaN] = nan ? 1.0 : 0.0;
  out[kNonFinite] = nonfinite ? 1.0 : 0.0;
  out[kMin] = lo;
  out[kMax] = hi;
  out[kSumSq] = static_cast<double>(sq);
  out[kSumAbs] = static_cast<double>(ab);
  out[kMean] = out[kVar] = 0.0;
  if (!moments || nonfinite) return;
  // colMeans: the sum divided by n in long double
  long double s = 0.0L;
  for (idx i = 0; i < n; ++i) s += v[i];
  const long double nl = static_cast<long double>(n);
  out[kMean] = static_cast<double>(s / nl);
  if (n < 2) {
    out[kVar] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // var: the mean refined by one pass over the residuals, then the sum of
  // squared residuals about it (as a double) divided by n - 1
  long double t = s / nl;
  if (std::isfinite(static_cast<double>(t))) {
    long double r = 0.0L;
    for (idx i = 0; i < n; ++i) r += (v[i] - t);
    t = t + r / nl;
  }
  const long double m = static_cast<double>(t);
  long double ss = 0.0L;
  for (idx i = 0; i < n; ++i) ss += (v[i] - m) * (v[i] - m);
  out[kVar] = static_cast<double>(ss / static_cast<long double>(n - 1));
}

}  // namespace

void column_summary(const double *x, idx n, idx p, bool moments, double *out) {
  par::run(p, [&](par::Tasks &t, idx) {
    idx j;
    while (t.next(j)) one_column(x + j * n, n, moments, out + j * kColumnEntries);
  });
}

void standardise(const double *x, idx n, idx p, const double *centre, const double *scale,
                 double *z) {
  par::for_chunks(n, [&](idx i0, idx nb) {
    for (idx j = 0; j < p; ++j) {
      const double *v = x + j * n;
      double *w = z + j * n;
      const double c = centre[j], d = scale[j];  // locals: no reload per row
      for (idx i = i0; i < i0 + nb; ++i) w[i] = (v[i] - c) / d;
    }
  });
}

int scaled_logden(int distr, const double *x, idx n, idx p, idx g, double *mu, double *sigma,
                  double *dof, double *delta, const double *sd, const double *shift,
                  double *logden) {
  // 64 chunks of rows per block: the threads of the density routine take
  // its chunks, and the block stays small beside the data
  const idx block = 64 * par::kChunk;
  const idx nb0 = n < block ? n : block;
  Buffer<double> xb(nb0 * p);
  int status = 0;
  for (idx b0 = 0; b0 < n && status == 0; b0 += block) {
    const idx nb = n - b0 < block ? n - b0 : block;
    idx ran = 0;
    for (idx k = 0; k < g && status == 0; ++k, ++ran) {
      const double *s = sd + k * p;
      double *xbd = xb.data();
      par::for_chunks(nb, [&](idx i0, idx len) {
        // the divisor and both columns in locals: no reload per row
        for (idx j = 0; j < p; ++j) {
          const double d = s[j];
          const double *from = x + b0 + j * n;
          double *to = xbd + j * nb;
          for (idx i = i0; i < i0 + len; ++i) to[i] = from[i] / d;
        }
      });
      // the routine writes the block's rows of column k in place
      int nn = static_cast<int>(nb), pp = static_cast<int>(p), one = 1;
      with_family(distr, [&](auto tag) {
        decltype(tag)::type::logden(xb.data(), &nn, &pp, &one, mu + k * p, sigma + k * p * p,
                                    dof + k, delta + k * p, logden + k * n + b0, &status);
      });
    }
    // less the shifts, every component of the block in one pass over the
    // threads (fewer parallel regions than one per component)
    par::for_chunks(nb, [&](idx i0, idx len) {
      for (idx k = 0; k < ran; ++k) {
        double *out = logden + k * n + b0;
        const double c = shift[k];
        for (idx i = i0; i < i0 + len; ++i) out[i] = out[i] - c;
      }
    });
  }
  return status;
}

int mixture_logdens(const double *ld, idx n, idx g, const double *logpro, double *out) {
  std::atomic<int> nan{0};
  par::for_chunks(n, [&](idx i0, idx nb) {
    for (idx i = i0; i < i0 + nb; ++i) {
      double m = ld[i] + logpro[0];
      bool bad = m != m;
      for (idx k = 1; k < g; ++k) {
        const double t = ld[i + k * n] + logpro[k];
        if (t != t) bad = true;
        else if (t > m) m = t;
      }
      if (bad) {
        nan.store(1, std::memory_order_relaxed);
        continue;
      }
      if (!std::isfinite(m)) m = 0.0;
      long double s = 0.0L;
      for (idx k = 0; k < g; ++k) s += std::exp((ld[i + k * n] + logpro[k]) - m);
      out[i] = m + std::log(static_cast<double>(s));
    }
  });
  return nan.load();
}

void nearest(const double *x, idx n, idx p, const double *centres, idx g, int *out) {
  par::for_chunks(n, [&](idx i0, idx nb) {
    for (idx i = i0; i < i0 + nb; ++i) {
      double best = 0.0;
      int at = 1;
      for (idx k = 0; k < g; ++k) {
        // colSums: the squares summed in long double over the variables
        long double s = 0.0L;
        for (idx j = 0; j < p; ++j) {
          const double d = x[i + j * n] - centres[j + k * p];
          s += d * d;
        }
        const double dk = static_cast<double>(s);
        if (k == 0 || dk < best) {
          best = dk;
          at = static_cast<int>(k + 1);
        }
      }
      out[i] = at;
    }
  });
}

bool all_finite(const double *v, idx n) {
  std::atomic<int> bad{0};
  par::for_chunks(n, [&](idx i0, idx nb) {
    if (bad.load(std::memory_order_relaxed)) return;
    for (idx i = i0; i < i0 + nb; ++i)
      if (!std::isfinite(v[i])) {
        bad.store(1, std::memory_order_relaxed);
        return;
      }
  });
  return bad.load() == 0;
}

bool assigned_logpost(const double *tau, idx n, idx g, const int *clust, double *out) {
  Buffer<double> lg(n);
  std::atomic<int> outside{0};
  const double xmin = std::numeric_limits<double>::min();
  par::for_chunks(n, [&](idx i0, idx nb) {
    for (idx i = i0; i < i0 + nb; ++i) {
      const int k = clust[i];
      if (k < 1 || k > g) {
        outside.store(1, std::memory_order_relaxed);
        continue;
      }
      double a = tau[i + (k - 1) * n];
      if (xmin > a) a = xmin;  // pmax: a NaN stays
      lg[i] = std::log(a);
    }
  });
  if (outside.load()) return false;
  long double s = 0.0L;
  for (idx i = 0; i < n; ++i) s += lg[i];
  *out = static_cast<double>(s);
  return true;
}

template <class T>
void zero_fill(T *v, idx len) {
  par::for_chunks(len, [&](idx i0, idx nb) {
    for (idx i = i0; i < i0 + nb; ++i) v[i] = T(0);
  });
}

void zero(double *v, idx len) { zero_fill(v, len); }
void zero(int *v, idx len) { zero_fill(v, len); }

bool canonical_labels(const int *cl, idx n, int *out) {
  if (n <= 0) return true;
  int lo = cl[0], hi = cl[0];
  for (idx i = 0; i < n; ++i) {
    if (cl[i] == std::numeric_limits<int>::min()) return false;  // R's NA
    if (cl[i] < lo) lo = cl[i];
    if (cl[i] > hi) hi = cl[i];
  }
  const idx span = static_cast<idx>(hi) - static_cast<idx>(lo) + 1;
  if (span > kLabelSpan) return false;
  // the ranks in order of first appearance, one serial pass; the labels
  // are then mapped over the threads
  Buffer<int> rank(span);
  for (idx v = 0; v < span; ++v) rank[v] = 0;
  int next = 0;
  for (idx i = 0; i < n; ++i) {
    int &r = rank[static_cast<idx>(cl[i]) - lo];
    if (r == 0) r = ++next;
  }
  par::for_chunks(n, [&](idx i0, idx nb) {
    for (idx i = i0; i < i0 + nb; ++i) out[i] = rank[static_cast<idx>(cl[i]) - lo];
  });
  return true;
}

bool label_pairs(const int *a, const int *b, idx n, idx g, int *counts) {
  for (idx i = 0; i < n; ++i)
    if (a[i] < 1 || a[i] > g || b[i] < 1 || b[i] > g) return false;  // NA included
  for (idx e = 0; e < g * g; ++e) counts[e] = 0;
  for (idx i = 0; i < n; ++i) ++counts[(static_cast<idx>(a[i]) - 1) * g + (b[i] - 1)];
  return true;
}

void copy(const double *v, idx len, double *out) {
  par::for_chunks(len, [&](idx i0, idx nb) {
    for (idx i = i0; i < i0 + nb; ++i) out[i] = v[i];
  });
}

int check_labels(const int *v, idx n, int g, idx *first) {
  for (idx i = 0; i < n; ++i)
    if (v[i] == std::numeric_limits<int>::min()) return 1;  // R's NA
  for (idx i = 0; i < n; ++i)
    if (v[i] < 1 || v[i] > g) {
      *first = i;
      return 2;
    }
  return 0;
}

int check_labels(const double *v, idx n, int g, idx *first) {
  for (idx i = 0; i < n; ++i)
    if (!std::isfinite(v[i]) || std::floor(v[i]) != v[i]) return 1;
  for (idx i = 0; i < n; ++i)
    if (v[i] < 1.0 || v[i] > static_cast<double>(g)) {
      *first = i;
      return 2;
    }
  return 0;
}

}  // namespace vk::checks
