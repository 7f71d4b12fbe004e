// Skew-normal log-density and latent moments (denmsn_, denmsn2_): against
// the closed form 2 phi_p(x; mu, Omega) Phi(a) evaluated independently in
// long double, and the exact values this family fixes (its log 2pi, the
// repaired variance, the floor of the Phi argument, the zero-skewness case);
// and bit for bit against the per-observation reference (skewnormal_ref.hpp).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "skewnormal_ref.hpp"
#include "velkora_skewnormal.h"

namespace {

using Vec = std::vector<double>;
constexpr double kL2pi = 1.837877066409345;  // this family's log 2pi
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  std::string name;
  int n, p, g;
  Vec x, mu, sigma, delta;  // sigma: only the upper triangles are meaningful
};

struct Out {
  Vec logden, ew, ew2;
  int error;
};

Out run2(Case c) {
  Out o{Vec(c.n * c.g, -1.0), Vec(c.n * c.g, -1.0), Vec(c.n * c.g, -1.0), 7};
  denmsn2_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(),
           c.delta.data(), o.logden.data(), o.ew.data(), o.ew2.data(),
           &o.error);
  return o;
}

Out run1(Case c) {
  Out o{Vec(c.n * c.g, -1.0), {}, {}, 7};
  denmsn_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(),
          c.delta.data(), o.logden.data(), &o.error);
  return o;
}

long double Phi(long double a) {
  return 0.5L * std::erfc(-a / std::sqrt(2.0L));
}

// Closed form for observation i, component k: Omega = Sigma + d d^T
// (symmetrised from the upper triangle), Cholesky in long double.
void closed_form(const Case &c, int i, int k, double *ld, double *e1,
                 double *e2) {
  const int p = c.p;
  std::vector<long double> om(p * p), l(p * p, 0.0L), r(p), d(p), zr(p), zd(p);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) {
      const int u = std::min(a, b), v = std::max(a, b);
      om[a + b * p] = (long double)c.sigma[u + v * p + k * p * p] +
                      (long double)c.delta[a + k * p] * c.delta[b + k * p];
    }
  for (int j = 0; j < p; ++j) {
    long double s = om[j + j * p];
    for (int m = 0; m < j; ++m) s -= l[j + m * p] * l[j + m * p];
    l[j + j * p] = std::sqrt(s);
    for (int a = j + 1; a < p; ++a) {
      long double t = om[a + j * p];
      for (int m = 0; m < j; ++m) t -= l[a + m * p] * l[j + m * p];
      l[a + j * p] = t / l[j + j * p];
    }
  }
  long double logdet = 0;
  for (int j = 0; j < p; ++j) logdet += 2.0L * std::log(l[j + j * p]);
  for (int j = 0; j < p; ++j) {
    r[j] = (long double)c.x[i + j * c.n] - c.mu[j + k * p];
    d[j] = c.delta[j + k * p];
  }
  for (int j = 0; j < p; ++j) {  // forward solves L z = v
    long double s1 = r[j], s2 = d[j];
    for (int m = 0; m < j; ++m) {
      s1 -= l[j + m * p] * zr[m];
      s2 -= l[j + m * p] * zd[m];
    }
    zr[j] = s1 / l[j + j * p];
    zd[j] = s2 / l[j + j * p];
  }
  long double mah = 0, o = 0, q = 0;
  for (int j = 0; j < p; ++j) {
    mah += zr[j] * zr[j];
    o += zd[j] * zr[j];
    q += zd[j] * zd[j];
  }
  const long double t = std::sqrt(1.0L - q);
  long double a = o / t;
  if (a < -10) a = -10;
  const long double pdf = std::exp(-0.5L * a * a) / std::sqrt(2.0L * M_PIl);
  const long double ratio = pdf / Phi(a);
  *ld = (double)(std::log(2.0L) - 0.5L * p * std::log(2.0L * M_PIl) -
                 0.5L * logdet - 0.5L * mah + std::log(Phi(a)));
  *e1 = (double)(o + ratio * t);
  *e2 = (double)(o * o + t * t + o * ratio * t);
}

Case random_case(unsigned seed, int n, int p, int g, double dscale) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z;
  Case c{"seed " + std::to_string(seed) + " p=" + std::to_string(p) +
             " g=" + std::to_string(g),
         n,
         p,
         g,
         Vec(n * p),
         Vec(p * g),
         Vec(p * p * g),
         Vec(p * g)};
  for (auto &v : c.x) v = 2.0 * z(rng);
  for (auto &v : c.mu) v = z(rng);
  for (auto &v : c.delta) v = dscale * z(rng);
  for (int k = 0; k < g; ++k) {
    Vec a(p * p);
    for (auto &v : a) v = z(rng);
    for (int u = 0; u < p; ++u)
      for (int v = 0; v < p; ++v) {
        double s = u == v ? 1.0 : 0.0;
        for (int m = 0; m < p; ++m) s += a[u + m * p] * a[v + m * p] / p;
        c.sigma[u + v * p + k * p * p] = s;
      }
  }
  return c;
}

std::vector<Case> closed_form_cases() {
  std::vector<Case> cs;
  cs.push_back({"p=1 anchor", 3, 1, 1, {-1.0, 0.5, 2.0}, {0.3}, {2.0}, {1.5}});
  cs.push_back({"p=2 negative skew",
                4,
                2,
                2,
                {0.0, 1.0, -2.0, 3.0, 1.0, 0.0, -1.0, 2.0},
                {0.0, 0.0, 1.0, -1.0},
                {1.0, 0.0, 0.3, 2.0, 0.5, 0.0, 0.1, 1.0},
                {-2.0, 0.5, 0.0, 3.0}});
  for (unsigned s = 1; s <= 6; ++s)
    cs.push_back(random_case(s, 40, 1 + s % 4, 1 + s % 3, s % 2 ? 2.0 : 0.3));
  return cs;
}

TEST(SkewNormalDensity, MatchesClosedForm) {
  for (const Case &c : closed_form_cases()) {
    const Out o = run2(c);
    ASSERT_EQ(0, o.error) << c.name;
    for (int k = 0; k < c.g; ++k)
      for (int i = 0; i < c.n; ++i) {
        double ld, e1, e2;
        closed_form(c, i, k, &ld, &e1, &e2);
        const int at = i + k * c.n;
        EXPECT_NEAR(ld, o.logden[at], 1e-10 * (1 + std::fabs(ld)))
            << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(e1, o.ew[at], 1e-10 * (1 + std::fabs(e1)))
            << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(e2, o.ew2[at], 1e-10 * (1 + std::fabs(e2)))
            << c.name << " i=" << i << " k=" << k;
      }
    // denmsn_ gives the same log-densities, bit for bit.
    const Out o1 = run1(c);
    EXPECT_EQ(0, o1.error) << c.name;
    for (size_t a = 0; a < o.logden.size(); ++a)
      EXPECT_EQ(o.logden[a], o1.logden[a]) << c.name << " at " << a;
  }
}

TEST(SkewNormalDensity, LowerTrianglesAreNotRead) {
  for (const Case &c0 : closed_form_cases()) {
    Case c = c0;
    for (int k = 0; k < c.g; ++k)
      for (int u = 0; u < c.p; ++u)
        for (int v = 0; v < u; ++v)
          c.sigma[u + v * c.p + k * c.p * c.p] = 1e300;
    const Out a = run2(c0), b = run2(c);
    EXPECT_EQ(a.error, b.error) << c.name;
    for (size_t i = 0; i < a.logden.size(); ++i) {
      EXPECT_EQ(a.logden[i], b.logden[i]) << c.name << " at " << i;
      EXPECT_EQ(a.ew[i], b.ew[i]) << c.name << " at " << i;
      EXPECT_EQ(a.ew2[i], b.ew2[i]) << c.name << " at " << i;
    }
  }
}

// Zero skewness: the normal log-density with this family's constant, and
// the moments of a standard normal truncated at 0.
TEST(SkewNormalDensity, ZeroSkewnessIsNormal) {
  for (unsigned s = 11; s <= 14; ++s) {
    Case c = random_case(s, 25, 1 + s % 3, 2, 0.0);
    const Out o = run2(c);
    ASSERT_EQ(0, o.error) << c.name;
    for (int k = 0; k < c.g; ++k)
      for (int i = 0; i < c.n; ++i) {
        double ld, e1, e2;
        closed_form(c, i, k, &ld, &e1, &e2);  // Phi(0) = 1/2: normal density
        const int at = i + k * c.n;
        EXPECT_NEAR(ld, o.logden[at], 1e-10 * (1 + std::fabs(ld))) << c.name;
        EXPECT_EQ(2.0 * 0.398942280401432677939946, o.ew[at]) << c.name;
        EXPECT_EQ(1.0, o.ew2[at]) << c.name;
      }
  }
  // At the location itself the density is exactly -c_k: with Sigma = I,
  // -(p * 1.837877066409345) * 0.5, this family's rounding of log 2pi.
  for (int p = 1; p <= 3; ++p) {
    Case c{"identity p=" + std::to_string(p),
           1,
           p,
           1,
           Vec(p, 0.25),
           Vec(p, 0.25),
           Vec(p * p, 0.0),
           Vec(p, 0.0)};
    for (int j = 0; j < p; ++j) c.sigma[j + j * p] = 1.0;
    const Out o = run1(c);
    EXPECT_EQ(0, o.error) << c.name;
    EXPECT_EQ(-((p * kL2pi) * 0.5), o.logden[0]) << c.name;
    EXPECT_NE(-((p * 1.8378770664093453) * 0.5), o.logden[0]) << c.name;
  }
}

// A variable repaired in the factorisation of Sigma gets the single-precision
// 1e-4 as its variance, and Omega is formed from the repaired copy.
TEST(SkewNormalDensity, RepairedVarianceEntersOmega) {
  const double rv = 9.999999747378752e-05;
  {
    // p = 1, Sigma below 1e-6, zero skewness, x = mu: exactly -c_k.
    Case c{"p=1 tiny variance", 1, 1, 1, {0.5}, {0.5}, {1e-7}, {0.0}};
    const Out o = run1(c);
    EXPECT_EQ(0, o.error) << c.name;
    EXPECT_EQ(-((1 * kL2pi) * 0.5 + std::log(0.0 * 0.0 + rv) * 0.5),
              o.logden[0])
        << c.name;
  }
  {
    // p = 2, variable 2 with zero variance and a non-zero covariance: its
    // row and column are cleared, so Omega = diag(1, rv) + d d^T.
    Case c{"p=2 zero variance",
           5,
           2,
           1,
           {0.1, -0.4, 1.3, 0.0, 2.0, 0.01, -0.02, 0.0, 0.03, 0.05},
           {0.0, 0.0},
           {1.0, 0.0, 0.7, 0.0},
           {0.8, 0.01}};
    Case ref = c;
    ref.sigma = {1.0, 0.0, 0.0, rv};
    const Out o = run2(c);
    ASSERT_EQ(0, o.error) << c.name;
    for (int i = 0; i < c.n; ++i) {
      double ld, e1, e2;
      closed_form(ref, i, 0, &ld, &e1, &e2);
      EXPECT_NEAR(ld, o.logden[i], 1e-11 * (1 + std::fabs(ld)))
          << c.name << " i=" << i;
      EXPECT_NEAR(e1, o.ew[i], 1e-9 * (1 + std::fabs(e1)))
          << c.name << " i=" << i;
    }
  }
}

TEST(SkewNormalDensity, PhiArgumentFlooredAtMinusTen) {
  // p = 1, Sigma = 1, delta = 1: Omega = 2, q = 1/2, t = sqrt(1/2),
  // o = (x - mu)/2.  At x - mu = -100, o/t is about -70.7, floored to -10.
  Case c{"far below", 2, 1, 1, {-100.0, -14.0}, {0.0}, {1.0}, {1.0}};
  const Out o = run2(c);
  ASSERT_EQ(0, o.error);
  const long double phi10 = Phi(-10.0L);
  const long double r10 = std::exp(-50.0L) / std::sqrt(2.0L * M_PIl) / phi10;
  const double t = std::sqrt(0.5);
  {
    const double dx = c.x[0], oo = dx / 2;
    const long double ld = std::log(2.0L) - 0.5L * std::log(2.0L * M_PIl) -
                           0.5L * std::log(2.0L) - 0.25L * dx * dx +
                           std::log(phi10);
    EXPECT_NEAR((double)ld, o.logden[0], 1e-12 * std::fabs((double)ld));
    EXPECT_NEAR((double)(oo + r10 * t), o.ew[0], 1e-9);
  }
  double ld1, e11, e21;
  closed_form(c, 1, 0, &ld1, &e11, &e21);
  EXPECT_NEAR(ld1, o.logden[1], 1e-10 * std::fabs(ld1));
  EXPECT_NEAR(e11, o.ew[1], 1e-9);
  // The second observation has o/t = -9.899 > -10.098...: the mean is not
  // floored, only the argument, and stays positive; the first goes negative.
  EXPECT_LT(o.ew[0], 0.0);
  EXPECT_GT(o.ew[1], 0.0);
  EXPECT_NEAR(-52.538, (double)std::log(2.0L * phi10), 1e-3);
}

TEST(SkewNormalDensity, NaNArgumentPassesTheFloor) {
  // Omega = delta^2 + Sigma with delta = 1e7: 1 - q rounds to 0, so at
  // x = mu the argument is 0/0.  A NaN is not floored to -10: the
  // log-density is NaN; phi/Phi is capped at 37 and multiplied by t = 0.
  Case c{"1 - q rounds to 0", 1, 1, 1, {0.5}, {0.5}, {0.01}, {1e7}};
  const Out o = run2(c);
  EXPECT_EQ(0, o.error);
  EXPECT_TRUE(std::isnan(o.logden[0])) << o.logden[0];
  EXPECT_EQ(0.0, o.ew[0]);
  EXPECT_EQ(0.0, o.ew2[0]);
}

TEST(SkewNormalDensity, CountsAndStatus) {
  {
    Case c{"g=0", 2, 1, 0, {1.0, 2.0}, {0.0}, {1.0}, {0.0}};
    Vec ld(2, -1.0);
    int err = 5;
    denmsn_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(),
            c.delta.data(), ld.data(), &err);
    EXPECT_EQ(0, err) << c.name;
    EXPECT_EQ(-1.0, ld[0]) << c.name;
    EXPECT_EQ(-1.0, ld[1]) << c.name;
  }
  {
    Case c{"n=0",      0, 2, 2, {0.0}, Vec(4, 0.0), {1, 0, 0, 1, 1, 0, 0, 1},
           Vec(4, 1.0)};
    Vec ld(1, -1.0), e(1, -1.0), e2(1, -1.0);
    int err = 5;
    denmsn2_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(),
             c.delta.data(), ld.data(), e.data(), e2.data(), &err);
    EXPECT_EQ(0, err) << c.name;
    EXPECT_EQ(-1.0, ld[0]) << c.name;
  }
}

}  // namespace

// ---- bit for bit against the per-observation reference (skewnormal_ref.hpp) ----
namespace snref {
namespace {

using vkbits::Nan;

TEST(SkewNormalDensity, BitForBitAgainstTheReference) {
  for (const Model &c : models()) {
    const int ng = c.n * c.g;
    Vec ld(ng), ew(ng), ew2(ng);
    const int want = snref::density(c, ld, ew, ew2);
    Model m = c;
    Vec gl(ng, -7.0), ge(ng, -7.0), ge2(ng, -7.0), gl1(ng, -7.0);
    int err = -1, err1 = -1;
    denmsn2_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
             m.delta.data(), gl.data(), ge.data(), ge2.data(), &err);
    denmsn_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
            m.delta.data(), gl1.data(), &err1);
    ASSERT_EQ(want, err) << c.name;
    ASSERT_EQ(want, err1) << c.name;
    vkbits::expect_bits(ld, gl, c.name + " logden", Nan::Any);
    vkbits::expect_bits(ld, gl1, c.name + " denmsn_ logden", Nan::Any);
    vkbits::expect_bits(ew, ge, c.name + " ew", Nan::Any);
    vkbits::expect_bits(ew2, ge2, c.name + " ew2", Nan::Any);
    if (c.name.find("far skew") != std::string::npos) {
      // The case reaches the floor: log 2 Phi(-10) in some log-densities.
      int floored = 0;
      for (int i = 0; i < ng; ++i) floored += ew[i] < 0.0;
      EXPECT_GT(floored, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace snref
