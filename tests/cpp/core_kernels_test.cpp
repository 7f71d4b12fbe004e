// The block kernels against a plain per-observation evaluation, bit for bit:
// densities (normal, t with its weights, skew normal with its moments, skew
// t), the normal E-step, and the M-steps of every family and structure.
//
// Every reference treats one observation at a time with the reference BLAS
// sequence written out as loops in the reference BLAS order (blas_ref.hpp,
// checked here once against the linked BLAS), and forms every sum over the
// observations in the library's chunk order: each chunk of 2048
// observations summed in order from 0, the chunks' sums added in chunk
// order; the skew densities are those of the families' reference headers
// (skewnormal_ref.hpp, skewt_ref.hpp).  The cases use p that is not a
// multiple of the vector width, n that is not a multiple of the block (nor,
// for some, of the chunk),
// dropped components, repaired (singular, tiny-variance, zero) scale
// matrices and data holding infinities and NaN.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "blas_ref.hpp"
#include "skewnormal_ref.hpp"
#include "skewt_ref.hpp"
#include "velkora_core.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace {

using Vec = std::vector<double>;

using vkbits::Nan;

// sum of term(i), i = 0..n-1, in chunk order: part = part + term(i) within
// a chunk of kChunk observations, total = part + total after each chunk.
constexpr int kChunk = 2048;
// Floating-point addition is not associative, so a reference matches bit for bit only if it adds
// in the same order as the kernel. With n = 5000 the part is folded into the total after
// observations 2048, 4096 and 5000; n = 0 returns 0.0.
template <class Term>
double chunked(int n, Term term) {
  double part = 0.0, total = 0.0;
  for (int i = 0; i < n; ++i) {
    part = part + term(i);
    // The second half of the test closes a short last chunk. With n = 4096 both halves hold at i =
    // 4095, yet the part is added once, since they share one branch.
    if ((i + 1) % kChunk == 0 || i + 1 == n) {
      total = part + total;
      part = 0.0;
    }
  }
  return total;
}

// ---- cases -------------------------------------------------------------

enum Twist { kPlain, kRepaired, kZeroMatrix, kNonFinite, kDropped };

// One parameter set of the suite. The seed fixes the random data, and the twist and the diagonal
// flag alter that data after it has been drawn.
struct Case {
  std::string name;
  int n, p, g;
  unsigned seed;
  Twist twist;
  bool diagonal = false;  // even-numbered components' scale matrices exactly diagonal
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failure would print the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Storage is column-major, as the kernels take it: x[i + j * n] is variable j of observation i, mu
// and delta hold p values per component, sigma a p by p block per component, and tau n weights per
// component.
struct Data {
  int n, p, g;
  Vec x, pro, mu, sigma, delta, tau;
};

// Builds the inputs of a case from its seed alone, so tests that call it with the same Case start
// from identical data. The order of the draws is part of the result: an extra draw in the middle
// shifts every later value.
Data make(const Case &c) {
  std::mt19937_64 rng(c.seed);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0.05, 1.0);
  const int n = c.n, p = c.p, g = c.g;
  // The size_t casts come before the products so that the sizes are not computed in int. The
  // vectors start at zero.
  Data d{n, p, g, Vec(size_t(n) * p), Vec(g), Vec(size_t(p) * g),
         Vec(size_t(p) * p * g), Vec(size_t(p) * g), Vec(size_t(n) * g)};
  for (int k = 0; k < g; ++k) {
    for (int j = 0; j < p; ++j) d.mu[j + k * p] = 2.0 * z(rng);
    for (int j = 0; j < p; ++j) d.delta[j + k * p] = 0.7 * z(rng);
    // A'A / p + diag: symmetric positive definite, with junk below the
    // diagonal (the density routines read the upper triangle only).
    Vec a(size_t(p) * p);
    for (double &v : a) v = z(rng);
    double *s = &d.sigma[size_t(k) * p * p];
    for (int r = 0; r < p; ++r)
      for (int cc = r; cc < p; ++cc) {
        double t = 0.0;
        for (int q = 0; q < p; ++q) t += a[q + r * p] * a[q + cc * p];
        // A'A alone can be close to singular, so the added diagonal bounds the eigenvalues from
        // below: by 0.3 for k = 0 and by 0.7 for k = 2. The amount varies with k, which helps to
        // tell the components apart.
        s[r + cc * p] = t / p + (r == cc ? 0.3 + 0.2 * k : 0.0);
        if (r != cc) s[cc + r * p] = 99.0;
      }
    d.pro[k] = 1.0 / g;
  }
  for (int i = 0; i < n; ++i) {
    // Observations go round the components in turn, so with g = 3 observation 5 is centred on
    // component 2. The noise does not use sigma; the kernels need only some data, not data that
    // fits the model.
    const int k = i % g;
    for (int j = 0; j < p; ++j)
      d.x[i + size_t(j) * n] = d.mu[j + k * p] + 1.5 * z(rng);
  }
  // These weights are drawn independently, so a row does not add up to 1. The M-steps are tested
  // on them as plain weights, not as posteriors.
  for (double &v : d.tau) v = u(rng);
  // Runs after the draws, so the flag leaves the random numbers alone. Odd-numbered components
  // keep their covariances, which puts diagonal and full matrices in the same call when g > 1.
  if (c.diagonal)
    for (int k = 0; k < g; k += 2)
      for (int r = 0; r < p; ++r)
        for (int cc = r + 1; cc < p; ++cc) d.sigma[size_t(k) * p * p + r + cc * p] = 0.0;
  // Points into d.sigma at the first component, so the writes through it below change the case
  // itself.
  double *s0 = &d.sigma[0];
  switch (c.twist) {
    case kRepaired:  // component 1 singular, component 2 a tiny variance
      // A matrix of ones has rank 1 and is therefore singular for p > 1.
      for (int r = 0; r < p; ++r)
        for (int cc = r; cc < p; ++cc) s0[r + cc * p] = 1.0;
      // The index is the last diagonal entry of the second matrix: for p = 6 it is 36 + 5 * 7 =
      // 71, the final element of the second block of 36. The covariances beside it stay as drawn.
      if (g > 1) d.sigma[size_t(p) * p + (p - 1) * (p + 1)] = 1e-7;
      break;
    case kZeroMatrix:  // the matrix an M-step leaves for a dropped component
      // Covers the whole square, so the 99.0 entries below the diagonal go as well.
      for (int e = 0; e < p * p; ++e) s0[e] = 0.0;
      break;
    case kNonFinite:
      // The bad values sit in different observations and, for p > 2, in different variables: the
      // first, the last and the middle one. The tests on n keep the writes inside x for short
      // data.
      d.x[0] = std::numeric_limits<double>::infinity();
      if (n > 3) d.x[3 + size_t(p - 1) * n] = std::nan("");
      if (n > 300) d.x[300 + size_t(p / 2) * n] = -std::numeric_limits<double>::infinity();
      break;
    case kDropped:  // posterior weight of component 1 below 2
      // Three weights of 0.5 add up to 1.5, which is under the threshold of 2, so the first
      // component is dropped.
      for (int i = 0; i < n; ++i) d.tau[i] = i < 3 ? 0.5 : 0.0;
      // The second component gets its whole weight from one observation and lands on exactly 2.0.
      // The references drop a component on weight < 2.0, so this one is kept, and a kernel that
      // tested <= 2.0 would differ.
      if (g > 1)
        for (int i = 0; i < n; ++i) d.tau[i + size_t(n)] = i == 0 ? 2.0 : 0.0;
      break;
    case kPlain:
      break;
  }
  return d;
}

// The list aims at sizes and shapes where a block kernel changes path: remainders of vectors,
// tiles, blocks and chunks, and several passes over the components. A new case needs a name of its
// own, since the name becomes part of the test name.
std::vector<Case> cases() {
  std::vector<Case> v = {
      {"p1_n1", 1, 1, 1, 1, kPlain},
      {"p2_n5", 5, 2, 2, 2, kPlain},
      {"p3_n257", 257, 3, 3, 3, kPlain},
      {"p5_n700", 700, 5, 2, 4, kPlain},
      {"p7_n513", 513, 7, 4, 5, kPlain},
      {"p10_n1000", 1000, 10, 4, 6, kPlain},
      {"p13_n300", 300, 13, 2, 7, kPlain},
      {"p21_n260", 260, 21, 2, 8, kPlain},
      {"p50_g3_n130", 130, 50, 3, 16, kPlain},     // components in several passes
      {"p100_g2_n120", 120, 100, 2, 17, kPlain},  // sums too large for the scratch
      {"repaired_p6", 400, 6, 3, 9, kRepaired},
      {"repaired_p9", 270, 9, 2, 10, kRepaired},
      {"zero_matrix_p5", 300, 5, 2, 11, kZeroMatrix},
      {"nonfinite_p4", 600, 4, 2, 12, kNonFinite},
      {"nonfinite_p11", 520, 11, 3, 13, kNonFinite},
      {"dropped_p6", 350, 6, 3, 14, kDropped},
      {"dropped_p3", 40, 3, 2, 15, kDropped},
      {"p4_n5000", 5000, 4, 3, 18, kPlain},       // several chunks, the last short
      {"dropped_p5_n4096", 4096, 5, 3, 19, kDropped},  // exactly two chunks
      // exactly diagonal inverse factors (the one-term rows), beside full ones
      {"diagonal_p10_n5000", 5000, 10, 4, 20, kPlain, true},
      {"diagonal_p1_n9", 9, 1, 1, 21, kPlain, true},
      {"diagonal_dropped_p7", 700, 7, 3, 22, kDropped, true},
      {"diagonal_nonfinite_p6", 600, 6, 3, 23, kNonFinite, true},
      // diagonal factors of many variables: the rows go in parts of a block
      {"diagonal_p40_g5_n1100", 1100, 40, 5, 24, kPlain, true},
      {"diagonal_nonfinite_p30", 700, 30, 3, 25, kNonFinite, true},
      // full factors of many variables: the deviations in sub-blocks, each
      // checked for finite values on its own; the scatter in register tiles
      // (rows padded to 8, columns to 4), components in several passes
      {"p26_n2100", 2100, 26, 3, 26, kPlain},    // two chunks, padding 26 -> 32 / 28
      {"p61_g3_n300", 300, 61, 3, 27, kPlain},   // two passes of the tiled scatter
      {"nonfinite_p27", 600, 27, 2, 28, kNonFinite},
      {"dropped_p33", 500, 33, 3, 29, kDropped},
      {"repaired_p25", 300, 25, 2, 30, kRepaired},
      // the factors' tiles of 6 rows (p = 6 m + 1 .. 5 leaves every shorter
      // tile); the weighted sums three components over three vectors at a
      // time (g = 7: two groups of three and one alone; 32 variables: eight
      // vectors, 3 + 3 + 2), the scatter's 4 x 4 tiles at the diagonal
      {"p29_g7_n2300", 2300, 29, 7, 31, kPlain},
      {"p32_g5_n700", 700, 32, 5, 32, kPlain},
      {"diagonal_p32_g7_n900", 900, 32, 7, 33, kPlain, true},
      {"dropped_p30_g5", 600, 30, 5, 34, kDropped},
      {"nonfinite_p35_g4", 500, 35, 4, 35, kNonFinite},
  };
  return v;
}

// ---- references --------------------------------------------------------

// Inverse factor and determinant of the upper triangle of sigma_k.
int factor(const Data &d, const double *s, Vec &linv, double &sdet) {
  int p = d.p, info = 0, nrep = 0;
  Vec smat(size_t(p) * p, 0.0);
  std::vector<int> rep(p);
  // Works on a copy holding the upper triangle only, so the junk that make() puts below the
  // diagonal never reaches the factorization and the case data stay unchanged.
  for (int c = 0; c < p; ++c)
    for (int r = 0; r <= c; ++r) smat[r + c * p] = s[r + c * p];
  // Cleared for each component because callers reuse the same vector. The later products run over
  // the full p by p square, so an entry left from the previous component would count.
  linv.assign(size_t(p) * p, 0.0);
  inverse3_(smat.data(), linv.data(), &sdet, &p, &info, &nrep, rep.data());
  return info;
}

// logden of the normal family, one observation at a time.
Vec ref_denmvn(const Data &d) {
  const int n = d.n, p = d.p;
  Vec out(size_t(n) * d.g), linv, v(p), w(p), m(p);
  for (int k = 0; k < d.g; ++k) {
    double sdet = 0.0;
    // EXPECT rather than ASSERT, because a fatal assertion does not compile in a function that
    // returns a value. A nonzero code is recorded and the loop goes on.
    EXPECT_EQ(factor(d, &d.sigma[size_t(k) * p * p], linv, sdet), 0);
    // The part of the log density that is the same for every observation of component k. The order
    // of the product, the sum and the halving decides the last bits, so rearranging it would break
    // the exact comparison.
    const double ck = (static_cast<double>(p) * 1.8378770664093456 + std::log(sdet)) * 0.5;
    blasref::copy(p, &d.mu[size_t(k) * p], 1, m.data());
    for (int i = 0; i < n; ++i) {
      // A row of x is not contiguous: its p values lie n apart, hence the stride of n.
      blasref::copy(p, &d.x[i], n, v.data());
      blasref::axpy(p, -1.0, m.data(), v.data());
      // With w = linv * v, the product w'w is the squared distance of the observation from the
      // location in the metric of the scale matrix. No matrix is inverted per observation.
      blasref::gemv(p, linv.data(), v.data(), w.data());
      const double q = blasref::dot(p, w.data(), w.data());
      out[i + size_t(k) * n] = -(q * 0.5 + ck);
    }
  }
  return out;
}

// Normal M-step sums in the per-observation order, then the structure.
void ref_mstepmvn(const Data &d, int covtype, const Vec &sumtau, Vec &mu,
                  Vec &sigma) {
  const int n = d.n, p = d.p;
  mu.assign(size_t(p) * d.g, 0.0);
  sigma.assign(size_t(p) * p * d.g, 0.0);
  for (int k = 0; k < d.g; ++k) {
    const double st = sumtau[k];
    const double *t = &d.tau[size_t(k) * n];
    double *mk = &mu[size_t(k) * p];
    double *sk = &sigma[size_t(k) * p * p];
    // All locations of the component must be final before the scatter loop starts, since the
    // scatter is taken about the new mean and not about d.mu.
    for (int j = 0; j < p; ++j) {
      const double s = chunked(n, [&](int i) { return d.x[i + size_t(j) * n] * t[i]; });
      mk[j] = st < 2.0 ? 0.0 : s / st;
    }
    for (int c = 0; c < p; ++c)
      for (int r = 0; r <= c; ++r)
        sk[r + c * p] = chunked(n, [&](int i) {
          // The product of the two deviations is formed first and the weight comes last. Another
          // grouping is equal on paper but rounds differently.
          return ((d.x[i + size_t(r) * n] - mk[r]) * (d.x[i + size_t(c) * n] - mk[c])) * t[i];
        });
    for (int c = 0; c < p; ++c)
      for (int r = 0; r <= c; ++r) {
        // A dropped component had its scatter summed about a zero mean; the sums are discarded
        // here and zeros stored. The value goes into both triangles, so sigma is compared as a
        // full symmetric matrix.
        const double v = st < 2.0 ? 0.0 : sk[r + c * p] / st;
        sk[r + c * p] = v;
        sk[c + r * p] = v;
      }
  }
  // The arguments are local copies, so whatever getcov_ does to them leaves the caller's sumtau
  // ready for the next covtype. The structure step is the library's own routine; what the
  // reference computes independently are the sums that go into it.
  int nn = n, pp = p, gg = d.g, ct = covtype;
  Vec w = sumtau;
  getcov_(sigma.data(), w.data(), &nn, &pp, &gg, &ct);
}

// logden and t weights of the t family, one observation at a time.
void ref_denmvt2(const Data &d, const Vec &dof, Vec &logden, Vec &tw) {
  const int n = d.n, p = d.p;
  logden.assign(size_t(n) * d.g, 0.0);
  tw = logden;
  Vec linv, v(p), w(p), m(p);
  const double pd = static_cast<double>(p);
  for (int k = 0; k < d.g; ++k) {
    double sdet = 0.0;
    EXPECT_EQ(factor(d, &d.sigma[size_t(k) * p * p], linv, sdet), 0);
    // Named locals are needed because mygammln_ takes addresses. For p = 2 and nu = 3 they are a =
    // 2.5 and b = 1.5.
    double nu = dof[k], a = (pd + nu) * 0.5, b = nu / 2.0;
    const double ck = mygammln_(&a) - (std::log(nu) + 1.1447298858494002) * pd * 0.5 -
                      mygammln_(&b) - std::log(sdet) * 0.5;
    blasref::copy(p, &d.mu[size_t(k) * p], 1, m.data());
    for (int i = 0; i < n; ++i) {
      blasref::copy(p, &d.x[i], n, v.data());
      blasref::axpy(p, -1.0, m.data(), v.data());
      blasref::gemv(p, linv.data(), v.data(), w.data());
      const double q = blasref::dot(p, w.data(), w.data());
      const size_t e = i + size_t(k) * n;
      // Evaluated strictly from left to right: the negated logarithm times (p + nu), then the
      // half, then the constant.
      logden[e] = -std::log(q / nu + 1.0) * (pd + nu) * 0.5 + ck;
      // The weight falls as the distance q grows and equals 1 at q = p. For p = 2 and nu = 3, q =
      // 0 gives 5/3, q = 2 gives 1 and q = 7 gives 0.5.
      tw[e] = (pd + nu) / (q + nu);
    }
  }
}

// t M-step locations and scale matrices: sums in the per-observation order,
// then the structure.
void ref_mstepmvt(const Data &d, int covtype, const Vec &u, const Vec &sumtau,
                  const Vec &sumtauw, Vec &mu, Vec &sigma) {
  const int n = d.n, p = d.p;
  mu.assign(size_t(p) * d.g, 0.0);
  sigma.assign(size_t(p) * p * d.g, 0.0);
  for (int k = 0; k < d.g; ++k) {
    // One flag decides both the location and the scale matrix, so a dropped component ends with
    // zeros in both. It also keeps the quotients of such a component out of the result.
    const bool dropped = sumtau[k] < 2.0;
    const double *t = &d.tau[size_t(k) * n], *uk = &u[size_t(k) * n];
    double *mk = &mu[size_t(k) * p], *sk = &sigma[size_t(k) * p * p];
    for (int j = 0; j < p; ++j) {
      const double s = chunked(n, [&](int i) { return d.x[i + size_t(j) * n] * t[i] * uk[i]; });
      // The location is divided by the sum of tau * u, but the scatter below by the sum of tau
      // alone. Swapping the two divisors would still give plausible numbers, so keep them apart.
      mk[j] = dropped ? 0.0 : s / sumtauw[k];
    }
    for (int c = 0; c < p; ++c)
      for (int r = 0; r <= c; ++r) {
        const double s = chunked(n, [&](int i) {
          return (d.x[i + size_t(r) * n] - mk[r]) * (d.x[i + size_t(c) * n] - mk[c]) * t[i] *
                 uk[i];
        });
        sk[r + c * p] = sk[c + r * p] = dropped ? 0.0 : s / sumtau[k];
      }
  }
  // For covtype 3 the matrices stay as the loop left them, one per component. The normal and
  // skew-normal references differ here: they call getcov_ for every covtype.
  if (covtype != 3) {
    int nn = n, pp = p, gg = d.g, ct = covtype;
    Vec w = sumtau;
    getcov_(sigma.data(), w.data(), &nn, &pp, &gg, &ct);
  }
}

// Skew-normal M-step: the sums of every entry in the per-observation order
// (locations and skewness from the entry values, then the scatter about
// the new ones), then the structure.
void ref_mstepmsn(const Data &d, int covtype, const Vec &ew, const Vec &ew2,
                  const Vec &sumtau, const Vec &sumew2, Vec &mu, Vec &delta,
                  Vec &sigma) {
  const int n = d.n, p = d.p;
  // The kernel updates mu and delta in place, so the reference starts from copies of the entry
  // values and overwrites those.
  mu = d.mu;
  delta = d.delta;
  sigma.assign(size_t(p) * p * d.g, 0.0);
  for (int k = 0; k < d.g; ++k) {
    const double *t = &d.tau[size_t(k) * n], *e = &ew[size_t(k) * n],
                 *e2 = &ew2[size_t(k) * n];
    double *mk = &mu[size_t(k) * p], *dk = &delta[size_t(k) * p];
    for (int j = 0; j < p; ++j) {
      if (sumtau[k] < 2.0) {
        mk[j] = dk[j] = 0.0;
        continue;
      }
      // Saved before either is overwritten: the new location depends on the old skewness and the
      // new skewness on the old location. Using mk[j] after its update in the second sum would
      // change the result.
      const double m0 = mk[j], d0 = dk[j];
      const double ds = chunked(n, [&](int i) { return ((d.x[i + size_t(j) * n] - m0) * e[i]) * t[i]; });
      const double ms = chunked(n, [&](int i) { return (d.x[i + size_t(j) * n] - e[i] * d0) * t[i]; });
      // The divisors differ: the location takes the summed weights, the skewness the weighted sum
      // of the second moments.
      mk[j] = ms / sumtau[k];
      dk[j] = ds / sumew2[k];
    }
    double *sk = &sigma[size_t(k) * p * p];
    for (int c = 0; c < p; ++c)
      for (int r = 0; r <= c; ++r) {
        double v = 0.0;
        // Here the test is strictly greater than 2, while the locations above are dropped only
        // below 2. A component of weight exactly 2.0 therefore keeps its location and skewness but
        // gets a zero scatter.
        if (sumtau[k] > 2.0) {
          const double s = chunked(n, [&](int i) {
            const double er = d.x[i + size_t(r) * n] - mk[r], ec = d.x[i + size_t(c) * n] - mk[c];
            // The expected product of two residuals, with the second moment e2 in place of the
            // square of e. For er = 3, ec = 2, e = 1, skewness 0.5 and 1, and e2 = 2 it is 6 - 1 -
            // 3 + 1 = 3. The brackets fix the rounding and must stay.
            const double br = (((er * ec) - (e[i] * dk[r]) * ec) - (e[i] * dk[c]) * er) +
                              e2[i] * (dk[r] * dk[c]);
            return br * t[i];
          });
          v = s / sumtau[k];
        }
        sk[r + c * p] = sk[c + r * p] = v;
      }
  }
  int nn = n, pp = p, gg = d.g, ct = covtype;
  Vec w = sumtau;
  getcov_(sigma.data(), w.data(), &nn, &pp, &gg, &ct);
}

// Skew-t M-step: scatter about the entry location and skewness, the
// structure, then locations and skewness from the entry values.
void ref_mstepmst(const Data &d, int covtype, const Vec &w, const Vec &wu,
                  const Vec &wu2, const Vec &sumtau, const Vec &sw, const Vec &swu2,
                  Vec &mu, Vec &delta, Vec &sigma) {
  const int n = d.n, p = d.p;
  mu = d.mu;
  delta = d.delta;
  sigma.assign(size_t(p) * p * d.g, 0.0);
  for (int k = 0; k < d.g; ++k) {
    const size_t o = size_t(k) * n;
    // These point at the entry values in d, not at the outputs mu and delta. This is the opposite
    // of the skew-normal step, whose scatter is taken about the updated values.
    const double *mk = &d.mu[size_t(k) * p], *dk = &d.delta[size_t(k) * p];
    double *sk = &sigma[size_t(k) * p * p];
    for (int b = 0; b < p; ++b)
      for (int a = 0; a <= b; ++a) {
        double v = 0.0;
        // A weight of exactly 2.0 passes this test, so the scatter is kept here where the
        // skew-normal reference would set it to zero.
        if (!(sumtau[k] < 2.0)) {
          const double dab = dk[a] * dk[b];
          const double s = chunked(n, [&](int i) {
            const double ra = d.x[i + size_t(a) * n] - mk[a], rb = d.x[i + size_t(b) * n] - mk[b];
            // The three weights enter separately: w scales the product of the deviations, wu the
            // two cross terms and wu2 the product of the skewness entries. The posterior weight
            // multiplies the finished bracket once.
            return ((ra * rb) * w[o + i] - (rb * dk[a]) * wu[o + i] -
                    (ra * dk[b]) * wu[o + i] + wu2[o + i] * dab) * d.tau[o + i];
          });
          v = s / sumtau[k];
        }
        sk[a + b * p] = sk[b + a * p] = v;
      }
  }
  if (covtype != 3) {
    int nn = n, pp = p, gg = d.g, ct = covtype;
    Vec ww = sumtau;
    getcov_(sigma.data(), ww.data(), &nn, &pp, &gg, &ct);
  }
  for (int k = 0; k < d.g; ++k) {
    const size_t o = size_t(k) * n;
    for (int j = 0; j < p; ++j) {
      // Read from d and not from the outputs, so the new skewness uses the old location even
      // though mu is written first in this loop.
      const double m = d.mu[j + size_t(k) * p], dl = d.delta[j + size_t(k) * p];
      const double ms = chunked(n, [&](int i) {
        return (w[o + i] * d.x[i + size_t(j) * n] - dl * wu[o + i]) * d.tau[o + i];
      });
      const double ds = chunked(n, [&](int i) {
        // The two weights are multiplied together before they meet the deviation. The skew-normal
        // sum multiplies them in one after the other, so the two expressions cannot be shared
        // without changing bits.
        return (d.x[i + size_t(j) * n] - m) * (d.tau[o + i] * wu[o + i]);
      });
      // The locations are divided by the sum of tau * w and the skewness by the sum of tau * wu2.
      // For a dropped component both quotients are replaced by zero.
      const bool empty = sumtau[k] < 2.0;
      mu[j + size_t(k) * p] = empty ? 0.0 : ms / sw[k];
      delta[j + size_t(k) * p] = empty ? 0.0 : ds / swu2[k];
    }
  }
}

// The fixture holds no state. Each parameterized test builds its own Data from GetParam(), so the
// tests can run in any order or alone.
class Kernels : public ::testing::TestWithParam<Case> {};

// ---- tests -------------------------------------------------------------

TEST(KernelsBlas, ReferenceLoopsAreTheLinkedBlas) {
  using gemv_t = void (*)(const char *, const int *, const int *, const double *,
                          const double *, const int *, const double *, const int *,
                          const double *, double *, const int *, size_t);
  using dot_t = double (*)(const int *, const double *, const int *, const double *,
                           const int *);
  // Looks the symbols up at run time in whatever BLAS the process has loaded. The last size_t in
  // gemv_t is the hidden length that Fortran compilers pass for the character argument.
  auto dgemv = reinterpret_cast<gemv_t>(dlsym(RTLD_DEFAULT, "dgemv_"));
  auto ddot = reinterpret_cast<dot_t>(dlsym(RTLD_DEFAULT, "ddot_"));
  // Has to be fatal: going on would call through a null pointer.
  ASSERT_TRUE(dgemv && ddot) << "the linked BLAS is not visible";
  std::mt19937_64 rng(42);
  std::normal_distribution<double> z;
  for (int m : {1, 3, 7, 13}) {
    // y1 starts at 5.0 although beta is 0. BLAS must then overwrite the output without using it,
    // and a value that leaked in would show up in the comparison.
    Vec a(size_t(m) * m), x(m), y1(m, 5.0), y2(m);
    for (double &v : a) v = z(rng);
    for (double &v : x) v = z(rng);
    const double one = 1.0, zero = 0.0;
    const int inc = 1;
    dgemv("N", &m, &m, &one, a.data(), &m, x.data(), &inc, &zero, y1.data(), &inc, 1);
    blasref::gemv(m, a.data(), x.data(), y2.data());
    EXPECT_EQ(vkbits::first_diff(y1, y2, Nan::Any), -1) << "m=" << m;
    // The dot product uses the first m entries of a, which are its first column.
    EXPECT_TRUE(vkbits::same_bits(ddot(&m, a.data(), &inc, x.data(), &inc),
                                  blasref::dot(m, a.data(), x.data()), Nan::Any))
        << "m=" << m;
  }
}

TEST_P(Kernels, NormalDensity) {
  const Case &c = GetParam();
  Data d = make(c);
  // The output is filled with a value the kernel is not expected to produce, so an entry it fails
  // to write shows up as a difference.
  Vec ld(size_t(d.n) * d.g, -7.0);
  int err = 0;
  denmvn_(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), ld.data(), &err);
  ASSERT_EQ(err, 0) << c.name;
  // Checks the premise of the diagonal cases on the first component: the off-diagonal entries of
  // its inverse factor must be exactly 0.0, in both triangles. A merely tiny value would send the
  // case down another path while the densities still agreed.
  if (c.diagonal) {  // the case reaches the diagonal path
    Vec linv;
    double sdet = 0.0;
    ASSERT_EQ(factor(d, &d.sigma[0], linv, sdet), 0) << c.name;
    for (int r = 0; r < d.p; ++r)
      for (int cc = 0; cc < d.p; ++cc)
        if (r != cc) {
          EXPECT_EQ(linv[r + size_t(cc) * d.p], 0.0) << c.name;
        }
  }
  const Vec ref = ref_denmvn(d);
  EXPECT_EQ(vkbits::first_diff(ld, ref, Nan::Any), -1) << c.name;
}

TEST_P(Kernels, NormalEStep) {
  const Case &c = GetParam();
  if (c.twist == kNonFinite) GTEST_SKIP() << "posteriors of NaN rows fail";
  Data d = make(c);
  // The E-step replaces the proportions, so it gets a copy and d.pro keeps the entry values for
  // the reference.
  Vec pro = d.pro, tau(size_t(d.n) * d.g), sumtau(d.g);
  double loglik = 0.0;
  // Starts at -1, so the assertion below holds only if the kernel itself reports success.
  int err = -1;
  estepmvn_(d.x.data(), &d.n, &d.p, &d.g, pro.data(), d.mu.data(), d.sigma.data(),
            tau.data(), sumtau.data(), &loglik, &err);
  ASSERT_EQ(err, 0) << c.name;
  // rtau first holds the log densities; gettau_ turns them into posteriors in place, using the
  // entry proportions in rpro. The loop that overwrites rpro therefore has to come after that
  // call.
  Vec rtau = ref_denmvn(d), rpro = d.pro, rsum(d.g);
  double rll = 0.0;
  int st = 0;
  gettau_(rtau.data(), rpro.data(), &rll, &d.n, &d.g, &st);
  ASSERT_EQ(st, 0) << c.name;
  for (int k = 0; k < d.g; ++k) {
    const double s = chunked(d.n, [&](int i) { return rtau[i + size_t(k) * d.n]; });
    rsum[k] = s;
    // With n = 40 a posterior sum of 20 gives a proportion of 0.5, while a sum of 1.5 gives 0 and
    // not 0.0375.
    rpro[k] = s < 2.0 ? 0.0 : s / static_cast<double>(d.n);
  }
  EXPECT_EQ(vkbits::first_diff(tau, rtau, Nan::Any), -1) << c.name;
  EXPECT_EQ(vkbits::first_diff(sumtau, rsum, Nan::Any), -1) << c.name;
  EXPECT_EQ(vkbits::first_diff(pro, rpro, Nan::Any), -1) << c.name;
  EXPECT_TRUE(vkbits::same_bits(loglik, rll, Nan::Any)) << c.name;
}

TEST_P(Kernels, NormalMStepEveryStructure) {
  const Case &c = GetParam();
  if (c.twist == kNonFinite) GTEST_SKIP() << "sums of NaN data are NaN";
  Data d = make(c);
  Vec sumtau(d.g);
  for (int k = 0; k < d.g; ++k) {
    double s = 0.0;
    // A plain running sum is enough: the same sumtau goes to the kernel and to the reference, so
    // its own rounding cannot cause a difference.
    for (int i = 0; i < d.n; ++i) s = s + d.tau[i + size_t(k) * d.n];
    sumtau[k] = s;
  }
  for (int covtype = 1; covtype <= 5; ++covtype) {
    // New buffers for each structure, filled with 3.0, so neither a result of the previous covtype
    // nor an unwritten zero of a dropped component can pass for a correct value.
    Vec mu(size_t(d.p) * d.g, 3.0), sigma(size_t(d.p) * d.p * d.g, 3.0), rmu, rsig;
    int ct = covtype;
    mstepmvn_(d.x.data(), &d.n, &d.p, &d.g, &ct, d.tau.data(), sumtau.data(),
              mu.data(), sigma.data());
    ref_mstepmvn(d, covtype, sumtau, rmu, rsig);
    EXPECT_EQ(vkbits::first_diff(mu, rmu, Nan::Any), -1) << c.name << " covtype " << covtype;
    EXPECT_EQ(vkbits::first_diff(sigma, rsig, Nan::Any), -1) << c.name << " covtype " << covtype;
  }
}

TEST_P(Kernels, SkewNormalDensityAndMoments) {
  const Case &c = GetParam();
  Data d = make(c);
  const size_t ng = size_t(d.n) * d.g;
  Vec ld(ng, -7.0), ew(ng, -7.0), ew2(ng, -7.0), rld, rew, rew2;
  int err = -1;
  denmsn2_(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), d.delta.data(),
           ld.data(), ew.data(), ew2.data(), &err);
  ASSERT_EQ(err, 0) << c.name;
  ASSERT_EQ(0, snref::density(d.n, d.p, d.g, d.x.data(), d.mu.data(), d.sigma.data(),
                              d.delta.data(), rld, rew, rew2))
      << c.name;
  EXPECT_EQ(vkbits::first_diff(ld, rld, Nan::Any), -1) << c.name;
  EXPECT_EQ(vkbits::first_diff(ew, rew, Nan::Any), -1) << c.name;
  EXPECT_EQ(vkbits::first_diff(ew2, rew2, Nan::Any), -1) << c.name;
}

TEST_P(Kernels, TDensityAndWeights) {
  const Case &c = GetParam();
  Data d = make(c);
  Vec dof(d.g);
  // The degrees of freedom differ between components (3, 10.5, 18 and so on), so a kernel that
  // mixed up the components of a pass would be caught.
  for (int k = 0; k < d.g; ++k) dof[k] = 3.0 + 7.5 * k;
  const size_t ng = size_t(d.n) * d.g;
  Vec ld(ng, -7.0), tw(ng, -7.0), rld, rtw;
  int err = 0;
  denmvt2_(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), dof.data(),
           ld.data(), tw.data(), &err);
  ASSERT_EQ(err, 0) << c.name;
  ref_denmvt2(d, dof, rld, rtw);
  EXPECT_EQ(vkbits::first_diff(ld, rld, Nan::Any), -1) << c.name;
  EXPECT_EQ(vkbits::first_diff(tw, rtw, Nan::Any), -1) << c.name;
}

TEST_P(Kernels, TMStepEveryStructure) {
  const Case &c = GetParam();
  if (c.twist == kNonFinite) GTEST_SKIP() << "sums of NaN data are NaN";
  Data d = make(c);
  std::mt19937_64 rng(c.seed + 100);
  std::uniform_real_distribution<double> uu(0.2, 3.0);
  Vec u(size_t(d.n) * d.g), sumtau(d.g), sumtauw(d.g), dofconst(d.g, -0.5);
  for (double &v : u) v = uu(rng);
  for (int k = 0; k < d.g; ++k) {
    double s = 0.0, sw = 0.0;
    for (int i = 0; i < d.n; ++i) {
      s = s + d.tau[i + size_t(k) * d.n];
      // Accumulates tau * u, the divisor of the locations, next to the plain sum of tau that
      // scales the scatter.
      sw = sw + d.tau[i + size_t(k) * d.n] * u[i + size_t(k) * d.n];
    }
    sumtau[k] = s;
    sumtauw[k] = sw;
  }
  for (int covtype = 1; covtype <= 5; ++covtype) {
    // dof and dc are rebuilt for each covtype, so nothing written to them in one call reaches the
    // next. The comparison covers the locations and scale matrices.
    Vec mu(size_t(d.p) * d.g, 3.0), sigma(size_t(d.p) * d.p * d.g, 3.0), dof(d.g, 6.0),
        dc = dofconst, rmu, rsig;
    int ct = covtype;
    mstepmvt_(d.x.data(), &d.n, &d.p, &d.g, &ct, d.tau.data(), u.data(), sumtau.data(),
              sumtauw.data(), dc.data(), mu.data(), sigma.data(), dof.data());
    ref_mstepmvt(d, covtype, u, sumtau, sumtauw, rmu, rsig);
    EXPECT_EQ(vkbits::first_diff(mu, rmu, Nan::Any), -1) << c.name << " covtype " << covtype;
    EXPECT_EQ(vkbits::first_diff(sigma, rsig, Nan::Any), -1) << c.name << " covtype " << covtype;
  }
}

TEST_P(Kernels, SkewNormalMStepEveryStructure) {
  const Case &c = GetParam();
  if (c.twist == kNonFinite) GTEST_SKIP() << "sums of NaN data are NaN";
  Data d = make(c);
  std::mt19937_64 rng(c.seed + 200);
  std::uniform_real_distribution<double> ue(0.1, 2.0);
  const size_t ng = size_t(d.n) * d.g;
  Vec ew(ng), ew2(ng), sumtau(d.g), sumew2(d.g);
  for (size_t e = 0; e < ng; ++e) {
    ew[e] = ue(rng);
    // Adding a positive amount to the square keeps the second moment above the squared first
    // moment, as for real moments of a random variable.
    ew2[e] = ew[e] * ew[e] + ue(rng);
  }
  for (int k = 0; k < d.g; ++k) {
    double s = 0.0, s2 = 0.0;
    for (int i = 0; i < d.n; ++i) {
      s = s + d.tau[i + size_t(k) * d.n];
      s2 = s2 + d.tau[i + size_t(k) * d.n] * ew2[i + size_t(k) * d.n];
    }
    sumtau[k] = s;
    sumew2[k] = s2;
  }
  // Applies to the component with index 1, the one on which the two thresholds of the reference
  // disagree: its location and skewness are computed, its scatter is not.
  if (c.twist == kDropped && d.g > 1) sumtau[1] = 2.0;  // exactly 2: zero scatter
  for (int covtype = 1; covtype <= 5; ++covtype) {
    // mu and delta are both input and output, so they are reset from d for each covtype. Otherwise
    // the second structure would start from the result of the first and no longer match the
    // reference, which reads d.
    Vec mu = d.mu, delta = d.delta, sigma(size_t(d.p) * d.p * d.g, 3.0), rmu, rdel, rsig;
    int ct = covtype;
    mstepmsn_(d.x.data(), &d.n, &d.p, &d.g, &ct, d.tau.data(), ew.data(), ew2.data(),
              sumtau.data(), sumew2.data(), mu.data(), sigma.data(), delta.data());
    ref_mstepmsn(d, covtype, ew, ew2, sumtau, sumew2, rmu, rdel, rsig);
    EXPECT_EQ(vkbits::first_diff(mu, rmu, Nan::Any), -1) << c.name << " covtype " << covtype;
    EXPECT_EQ(vkbits::first_diff(delta, rdel, Nan::Any), -1) << c.name << " covtype " << covtype;
    EXPECT_EQ(vkbits::first_diff(sigma, rsig, Nan::Any), -1) << c.name << " covtype " << covtype;
  }
}

TEST_P(Kernels, SkewTMStepEveryStructure) {
  const Case &c = GetParam();
  if (c.twist == kNonFinite) GTEST_SKIP() << "sums of NaN data are NaN";
  Data d = make(c);
  std::mt19937_64 rng(c.seed + 300);
  std::uniform_real_distribution<double> ue(0.1, 2.0);
  const size_t ng = size_t(d.n) * d.g;
  Vec w(ng), wu(ng), wu2(ng), sumtau(d.g), sw(d.g), swu2(d.g);
  for (size_t e = 0; e < ng; ++e) {
    w[e] = ue(rng);
    wu[e] = ue(rng);
    // wu2 is kept above the square of wu for the same reason as the second moments in the
    // skew-normal test.
    wu2[e] = wu[e] * wu[e] + ue(rng);
  }
  for (int k = 0; k < d.g; ++k) {
    double s = 0.0, s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < d.n; ++i) {
      const size_t e = i + size_t(k) * d.n;
      s = s + d.tau[e];
      s1 = s1 + d.tau[e] * w[e];
      // The divisor of the skewness is built from wu2, not from wu; the kernel takes the three
      // sums as given.
      s2 = s2 + d.tau[e] * wu2[e];
    }
    sumtau[k] = s;
    sw[k] = s1;
    swu2[k] = s2;
  }
  for (int covtype = 1; covtype <= 5; ++covtype) {
    // As in the skew-normal step, the entry location and skewness must be restored for each
    // structure, because the call overwrites them.
    Vec mu = d.mu, delta = d.delta, sigma(size_t(d.p) * d.p * d.g, 3.0), rmu, rdel, rsig;
    int ct = covtype;
    mstepmst_(d.x.data(), &d.n, &d.p, &d.g, &ct, d.tau.data(), w.data(), wu.data(),
              wu2.data(), sumtau.data(), sw.data(), swu2.data(), mu.data(), sigma.data(),
              delta.data());
    ref_mstepmst(d, covtype, w, wu, wu2, sumtau, sw, swu2, rmu, rdel, rsig);
    EXPECT_EQ(vkbits::first_diff(mu, rmu, Nan::Any), -1) << c.name << " covtype " << covtype;
    EXPECT_EQ(vkbits::first_diff(delta, rdel, Nan::Any), -1) << c.name << " covtype " << covtype;
    EXPECT_EQ(vkbits::first_diff(sigma, rsig, Nan::Any), -1) << c.name << " covtype " << covtype;
  }
}

TEST_P(Kernels, SkewTDensity) {
  const Case &c = GetParam();
  Data d = make(c);
  Vec dof(d.g);
  // Starts at 4 and rises by 6.5 per component, so the degrees of freedom are again distinct.
  for (int k = 0; k < d.g; ++k) dof[k] = 4.0 + 6.5 * k;
  Vec ld(size_t(d.n) * d.g, -7.0);
  int err = -1;
  denmst_(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), dof.data(),
          d.delta.data(), ld.data(), &err);
  ASSERT_EQ(err, 0) << c.name;
  const std::vector<int> flag(d.g, 1);
  stref::Terms ref;
  ASSERT_EQ(0, stref::density(d.n, d.p, d.g, d.x.data(), d.mu.data(), d.sigma.data(),
                              dof.data(), d.delta.data(), flag.data(), ref, false))
      << c.name;
  EXPECT_EQ(vkbits::first_diff(ld, ref.ld, Nan::Any), -1) << c.name;
}

// The case name becomes the suffix of each test name. GoogleTest accepts only letters, digits and
// underscores there and requires the names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, Kernels, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

}  // namespace
