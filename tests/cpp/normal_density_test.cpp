// Normal log-density denmvn_: anchor values, the repaired cases, an
// independent closed form, the bits of the per-observation BLAS sequence,
// the status contract and bad counts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "velkora_core.h"
#include "velkora_normal.h"

namespace {

// log(2 pi) as a double. It enters comparisons for exact equality below, so even a change in its
// last digits can break them.
constexpr double kLog2Pi = 1.8378770664093456;

// Arrays are column-major, as denmvn_ takes them: coordinate r of observation i is x[i + r * n],
// the mean of component k starts at mu[k * p] and its covariance at sigma[k * p * p]. With n = 3,
// the second coordinate of observation 0 is x[3].
struct Mix {
  std::string name;
  int n, p, g;
  std::vector<double> x, mu, sigma;
};

// Random SPD p x p: A'A / p + diag(scale).
std::vector<double> spd(int p, double scale, std::mt19937_64 &rng) {
  std::normal_distribution<double> z;
  std::vector<double> a(p * p), s(p * p);
  for (double &v : a) v = z(rng);
  for (int r = 0; r < p; ++r)
    for (int c = 0; c < p; ++c) {
      double t = 0;
      // Multiplies columns r and c of A, so s is symmetric and positive semidefinite; a scale > 0
      // on the diagonal then makes it positive definite.
      for (int k = 0; k < p; ++k) t += a[k + r * p] * a[k + c * p];
      s[r + c * p] = t / p + (r == c ? scale : 0.0);
    }
  return s;
}

// One generator feeds x, then mu, then the covariances, so reordering the draws changes the data
// behind every seed.
Mix random_mix(const std::string &name, int n, int p, int g, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Mix m{name, n, p, g, std::vector<double>(n * p), std::vector<double>(p * g),
        {}};
  for (double &v : m.x) v = 3.0 * z(rng);
  for (double &v : m.mu) v = 2.0 * z(rng);
  for (int k = 0; k < g; ++k) {
    auto s = spd(p, 0.5 + k, rng);
    m.sigma.insert(m.sigma.end(), s.begin(), s.end());
  }
  return m;
}

// Closed form in long double: Cholesky S = L L', log det = 2 sum log L_jj,
// Mahalanobis distance by forward substitution.
double closed_form(const Mix &m, int i, int k) {
  const int p = m.p;
  std::vector<long double> L(p * p, 0.0L), v(p);
  const double *s = &m.sigma[k * p * p];
  for (int j = 0; j < p; ++j) {
    for (int r = j; r < p; ++r) {
      // Reads the upper triangle only: r = 2, j = 0 takes row 0, column 2.
      long double t = s[std::min(r, j) + std::max(r, j) * p];
      for (int q = 0; q < j; ++q) t -= L[r + q * p] * L[j + q * p];
      // Row r = j comes first in the inner loop, so the pivot L_jj is in place before the rows
      // below divide by it. The square root needs t > 0, hence a positive definite covariance.
      L[r + j * p] = r == j ? std::sqrt(t) : t / L[j + j * p];
    }
  }
  long double logdet = 0, d = 0;
  for (int r = 0; r < p; ++r) {
    long double t = m.x[i + r * m.n] - (long double)m.mu[r + k * p];
    // Solves L v = x_i - mu_k from the top down, using the entries of v already found; the sum of
    // v[r]^2 is then the distance, with no inverse formed.
    for (int q = 0; q < r; ++q) t -= L[r + q * p] * v[q];
    v[r] = t / L[r + r * p];
    d += v[r] * v[r];
    logdet += 2 * std::log(L[r + r * p]);
  }
  return (double)(-0.5L * (p * std::log(2 * 3.14159265358979323846264338L) +
                           logdet + d));
}

std::vector<Mix> cases() {
  std::vector<Mix> c;
  c.push_back(random_mix("p1g1", 7, 1, 1, 11));
  c.push_back(random_mix("p2g3", 40, 2, 3, 12));
  c.push_back(random_mix("p5g2", 300, 5, 2, 13));  // spans blocks of obs
  c.push_back(random_mix("p12g2", 50, 12, 2, 14));
  return c;
}

// Takes the mix by value, so denmvn_ works on a copy and the caller's data stay as they were. The
// 12345.0 fill makes an entry left unwritten show up in the comparisons.
std::vector<double> run(Mix m, int *err) {
  std::vector<double> out(m.n * m.g, 12345.0);
  denmvn_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
          out.data(), err);
  return out;
}

TEST(NormalDensity, AnchorOneDimensional) {
  Mix m{"p1", 1, 1, 1, {2.0}, {0.0}, {4.0}};
  int err = 0;
  auto out = run(m, &err);
  EXPECT_EQ(0, err);
  // The distance is (2 - 0)^2 / 4 = 1 and the determinant 4. Equality is exact, so the order of
  // operations here matters.
  EXPECT_EQ(-(0.5 * 1.0 + (kLog2Pi + std::log(4.0)) * 0.5), out[0]);
}

TEST(NormalDensity, TinyVarianceIsReplacedBy1e6) {
  Mix m{"tiny", 2, 1, 1, {0.001, -0.002}, {0.0}, {1e-8}};
  int err = 0;
  auto out = run(m, &err);
  EXPECT_EQ(0, err);
  for (int i = 0; i < 2; ++i) {
    // Dividing by sqrt(1e-6) = 0.001 is a factor of 1000: 0.001 gives w = 1 and -0.002 gives w =
    // -2. The variance 1e-8 as passed in would give 10 and -20.
    const double w = m.x[i] * 1000.0;
    EXPECT_NEAR(-(w * w * 0.5 + (kLog2Pi + std::log(1e-6)) * 0.5), out[i],
                1e-9)
        << "obs " << i;
  }
}

TEST(NormalDensity, ZeroMatrixIsRepairedToFiniteValues) {
  // By columns, the observations are (0, 0), (0.01, 0.02) and (-0.01, 0); component 0 has the zero
  // matrix, component 1 the identity. For observation 1 the repaired distance is 1 + 4 = 5.
  Mix m{"zero", 3, 2, 2, {0.0, 0.01, -0.01, 0.0, 0.02, 0.0},
        {0.0, 0.0, 0.0, 0.0}, {0, 0, 0, 0, 1, 0, 0, 1}};
  int err = 0;
  auto out = run(m, &err);
  EXPECT_EQ(0, err);
  for (int i = 0; i < 3; ++i) {
    // Every coordinate repaired to variance 1e-4: det 1e-8, inverse factor 100.
    const double d = (m.x[i] * 100) * (m.x[i] * 100) +
                     (m.x[i + 3] * 100) * (m.x[i + 3] * 100);
    EXPECT_NEAR(-(d * 0.5 + (2 * kLog2Pi + std::log(1e-8)) * 0.5), out[i],
                1e-7)
        << "obs " << i;
    EXPECT_TRUE(std::isfinite(out[i + 3]));
  }
}

TEST(NormalDensity, MatchesClosedForm) {
  for (const Mix &c : cases()) {
    int err = 0;
    auto out = run(c, &err);
    EXPECT_EQ(0, err) << c.name;
    for (int k = 0; k < c.g; ++k)
      for (int i = 0; i < c.n; ++i) {
        const double want = closed_form(c, i, k);
        // The bound is relative for large values and absolute near zero, where a purely relative
        // one would be too tight.
        EXPECT_NEAR(want, out[i + k * c.n], 1e-11 * (1 + std::fabs(want)))
            << c.name << " i=" << i << " k=" << k;
      }
  }
}

// The per-observation sequence with the BLAS the library is linked with:
// dcopy(row i), daxpy(-1, mu_k), dgemv('N', linv, beta 0), ddot.
TEST(NormalDensity, BitsOfTheBlasSequence) {
  using copy_t = void (*)(const int *, const double *, const int *, double *,
                          const int *);
  using axpy_t = void (*)(const int *, const double *, const double *,
                          const int *, double *, const int *);
  using gemv_t = void (*)(const char *, const int *, const int *,
                          const double *, const double *, const int *,
                          const double *, const int *, const double *,
                          double *, const int *, std::size_t);
  using dot_t = double (*)(const int *, const double *, const int *,
                           const double *, const int *);
  // Looked up among the libraries already loaded, since another BLAS may sum in a different order
  // and differ in the last bits.
  auto dcopy = reinterpret_cast<copy_t>(dlsym(RTLD_DEFAULT, "dcopy_"));
  auto daxpy = reinterpret_cast<axpy_t>(dlsym(RTLD_DEFAULT, "daxpy_"));
  auto dgemv = reinterpret_cast<gemv_t>(dlsym(RTLD_DEFAULT, "dgemv_"));
  auto ddot = reinterpret_cast<dot_t>(dlsym(RTLD_DEFAULT, "ddot_"));
  if (!dcopy || !daxpy || !dgemv || !ddot) GTEST_SKIP() << "BLAS not visible";
  for (Mix c : cases()) {
    int err = 0;
    auto out = run(c, &err);
    const int p = c.p, one = 1;
    const double m1 = -1.0, a1 = 1.0, b0 = 0.0;
    std::vector<double> smat(p * p), linv(p * p), v(p), w(p);
    std::vector<int> rep(p);
    for (int k = 0; k < c.g; ++k) {
      for (int col = 0; col < p; ++col)
        for (int r = 0; r <= col; ++r)
          smat[r + col * p] = c.sigma[r + col * p + k * p * p];
      double sdet;
      int info, nrep;
      inverse3_(smat.data(), linv.data(), &sdet, &c.p, &info, &nrep,
                rep.data());
      const double ck = (static_cast<double>(p) * kLog2Pi + std::log(sdet)) * 0.5;
      for (int i = 0; i < c.n; ++i) {
        // Stride n walks along row i of the column-major x.
        dcopy(&c.p, &c.x[i], &c.n, v.data(), &one);
        daxpy(&c.p, &m1, &c.mu[k * p], &one, v.data(), &one);
        // The trailing 1 is the hidden length of the character argument "N" in the Fortran calling
        // convention.
        dgemv("N", &c.p, &c.p, &a1, linv.data(), &c.p, v.data(), &one, &b0,
              w.data(), &one, 1);
        const double d = ddot(&c.p, w.data(), &one, w.data(), &one);
        // Compares bits, not closeness: regrouping this expression or ck can change the rounding
        // and fail the test.
        ASSERT_EQ(-(d * 0.5 + ck), out[i + k * c.n])
            << c.name << " i=" << i << " k=" << k;
      }
    }
  }
}

TEST(NormalDensity, SuccessLeavesStatusAsItCameIn) {
  Mix c = random_mix("status", 5, 2, 2, 3);
  // A nonzero start shows that success does not write 0, so a caller has to set the status before
  // the call.
  int err = 7;
  run(c, &err);
  EXPECT_EQ(7, err);
}

TEST(NormalDensity, BadCountsWriteNothing) {
  struct Case {
    const char *name;
    int n, p, g;
  };
  const Case cs[] = {{"n0", 0, 2, 2}, {"p0", 3, 0, 2}, {"g0", 3, 2, 0},
                     {"nneg", -1, 2, 2}, {"pneg", 3, -4, 2}, {"gneg", 3, 2, -1}};
  for (const Case &c : cs) {
    // Buffers of one element each: a routine that looped would leave them.
    double x = 1.0, mu = 0.0, sigma = 1.0, out = 99.5;
    int n = c.n, p = c.p, g = c.g, err = 42;
    denmvn_(&x, &n, &p, &g, &mu, &sigma, &out, &err);
    EXPECT_EQ(99.5, out) << c.name;
    // The status stays at 42 too, so a bad count is not reported through it.
    EXPECT_EQ(42, err) << c.name;
  }
}

}  // namespace
