// Skew-t log-density (denmst_): against the independent closed form, the
// reduction to the multivariate t, the repair of singular scale matrices,
// unguarded underflow, and the no-op counts; and denmst_, denmst2_ and
// denmst3_ bit for bit against the per-observation reference (skewt_ref.hpp).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "skewt_fixtures.hpp"
#include "skewt_ref.hpp"
#include "velkora_core.h"
#include "velkora_skewt.h"

namespace {

using stref::Vec;

using stfix::Model;
using stfix::random_model;
using stfix::slice;

Vec run_denmst(Model &m, int *err) {
  Vec logden(m.n * m.g, -7.0);
  *err = -1;
  denmst_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
          m.dof.data(), m.delta.data(), logden.data(), err);
  return logden;
}

std::vector<Model> cases() { return stfix::density_cases(); }

TEST(SkewtDensity, MatchesIndependentClosedForm) {
  for (Model c : cases()) {
    int err;
    Vec ld = run_denmst(c, &err);
    ASSERT_EQ(0, err) << c.name;
    std::vector<double> xi(c.p);
    for (int k = 0; k < c.g; ++k)
      for (int i = 0; i < c.n; ++i) {
        for (int j = 0; j < c.p; ++j) xi[j] = c.x[i + j * c.n];
        double ref = stref::mst_logpdf(xi.data(), c.p, &c.mu[k * c.p],
                                       slice(c.sigma, c.p, k), &c.delta[k * c.p], c.dof[k]);
        EXPECT_NEAR(ref, ld[i + k * c.n], 1e-9 * (1 + std::fabs(ref)))
            << c.name << " i=" << i << " k=" << k;
      }
  }
}

TEST(SkewtDensity, ZeroSkewnessGivesMultivariateT) {
  for (Model c : cases()) {
    std::fill(c.delta.begin(), c.delta.end(), 0.0);
    int err;
    Vec ld = run_denmst(c, &err);
    ASSERT_EQ(0, err) << c.name;
    std::vector<double> xi(c.p);
    for (int k = 0; k < c.g; ++k)
      for (int i = 0; i < c.n; ++i) {
        for (int j = 0; j < c.p; ++j) xi[j] = c.x[i + j * c.n];
        double ref = stref::mvt_logpdf(xi.data(), c.p, &c.mu[k * c.p],
                                       slice(c.sigma, c.p, k), c.dof[k]);
        EXPECT_NEAR(ref, ld[i + k * c.n], 1e-10 * (1 + std::fabs(ref)))
            << c.name << " i=" << i << " k=" << k;
      }
  }
}

// Huge degrees of freedom: the skew-normal limit (Omega = Sigma + delta
// delta^T, Phi of delta^T Omega^-1 r / sqrt(1 - delta^T Omega^-1 delta)),
// reached to rounding where the 1/nu terms vanish, and no jump where the
// stable forms take over from the documented ones.
TEST(SkewtDensity, HugeDegreesOfFreedomGiveTheSkewNormalDensity) {
  const double inf = std::numeric_limits<double>::infinity();
  for (Model c : cases()) {
    std::vector<double> xi(c.p);
    for (double nu : {1e14, 1e100, 1e300, inf}) {
      for (auto &v : c.dof) v = nu;
      int err;
      Vec ld = run_denmst(c, &err);
      ASSERT_EQ(0, err) << c.name;
      for (int k = 0; k < c.g; ++k) {
        Vec om = slice(c.sigma, c.p, k), l;
        for (int a = 0; a < c.p; ++a)
          for (int b = 0; b < c.p; ++b) om[a + b * c.p] += c.delta[a + k * c.p] * c.delta[b + k * c.p];
        ASSERT_TRUE(stref::chol(om, c.p, l)) << c.name;
        Vec dl(&c.delta[k * c.p], &c.delta[k * c.p] + c.p), r(c.p);
        Vec u = stref::fsolve(l, c.p, dl);
        for (int i = 0; i < c.n; ++i) {
          for (int j = 0; j < c.p; ++j) r[j] = c.x[i + j * c.n] - c.mu[j + k * c.p];
          Vec z = stref::fsolve(l, c.p, r);
          const double d = stref::dot(z, z), e = stref::dot(u, z);
          const double A = e / std::sqrt(1.0 - stref::dot(u, u));
          const double ref = std::log(2.0) - 0.5 * c.p * std::log(2 * M_PI) -
                             0.5 * stref::logdet_chol(l, c.p) - 0.5 * d +
                             std::log(0.5 * std::erfc(-A / std::sqrt(2.0)));
          EXPECT_NEAR(ref, ld[i + k * c.n], 1e-10 * (1 + std::fabs(ref)))
              << c.name << " nu=" << nu << " i=" << i << " k=" << k;
        }
      }
    }
    // Just below and just above the switch the two forms agree.
    Model lo = c, hi = c;
    for (auto &v : lo.dof) v = 1e6;
    for (auto &v : hi.dof) v = std::nextafter(1e6, inf);
    int e1, e2;
    Vec a = run_denmst(lo, &e1), b = run_denmst(hi, &e2);
    for (size_t i = 0; i < a.size(); ++i)
      EXPECT_NEAR(a[i], b[i], 1e-8 * (1 + std::fabs(a[i]))) << c.name << " at 1e6, i=" << i;
  }
}

TEST(SkewtDensity, IntegratesToOneInOneDimension) {
  Model c{"p1-integral", 0, 1, 2, {}, {0.5, -1.0}, {0.8, 2.0}, {3.0, 12.0}, {2.0, -0.7}};
  const double lo = -60, hi = 80;
  const int m = 140000;
  c.n = m + 1;
  c.x.resize(c.n);
  for (int i = 0; i <= m; ++i) c.x[i] = lo + (hi - lo) * i / m;
  int err;
  Vec ld = run_denmst(c, &err);
  ASSERT_EQ(0, err);
  for (int k = 0; k < c.g; ++k) {
    double s = 0;
    for (int i = 0; i <= m; ++i) {
      double wt = (i == 0 || i == m) ? 1 : (i % 2 ? 4 : 2);
      s += wt * std::exp(ld[i + k * c.n]);
    }
    s *= (hi - lo) / m / 3;
    // the t(3) tails beyond the range hold about 1e-4 of the mass
    EXPECT_NEAR(1.0, s, k == 0 ? 3e-4 : 1e-6) << "component " << k;
  }
}

// A variable the factorisation repairs enters the working copy with variance
// 9.999999747378752e-05 (delta delta^T added afterwards), while the
// skewness term a uses the factorisation's own repaired matrix (1e-4).
// delta_v is not zero so that Omega(v,v) stays above the floor 1e-4 and the
// second factorisation does not repair it again.
TEST(SkewtDensity, RepairedScaleMatrixUsesSinglePrecisionVariance) {
  struct Case {
    std::string name;
    int p;
    Vec sigma, sf, sw;  // input, as factorised (a), working copy (Omega)
    Vec mu, delta;
    double nu;
  };
  const double rv = 9.999999747378752e-05;
  std::vector<Case> cs = {
      {"p2-tiny-variance", 2, {1.0, 0.0, 0.0, 1e-5}, {1.0, 0, 0, 1e-4}, {1.0, 0, 0, rv},
       {0.1, -0.2}, {0.8, 0.01}, 5.0},
      {"p2-singular", 2, {1.0, 1.0, 1.0, 1.0}, {1.0, 0, 0, 1e-4}, {1.0, 0, 0, rv},
       {0.0, 0.0}, {0.5, 0.02}, 7.0},
      {"p1-below-floor", 1, {1e-7}, {1e-6}, {rv}, {0.0}, {0.003}, 4.0},
  };
  for (const Case &c : cs) {
    Model m{c.name, 4, c.p, 1, Vec(4 * c.p), c.mu, c.sigma, {c.nu}, c.delta};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < c.p; ++j) m.x[i + j * 4] = 0.01 * (i + 1) * (j % 2 ? -1 : 1);
    int err;
    Vec ld = run_denmst(m, &err);
    ASSERT_EQ(0, err) << c.name;
    std::vector<double> xi(c.p);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < c.p; ++j) xi[j] = m.x[i + j * 4];
      double ref = stref::mst_logpdf_repaired(xi.data(), c.p, c.mu.data(), c.sf, c.sw,
                                              c.delta.data(), c.nu);
      // With the double 1e-4 in the working copy the result moves by ~1e-8.
      double wrong = stref::mst_logpdf_repaired(xi.data(), c.p, c.mu.data(), c.sf, c.sf,
                                                c.delta.data(), c.nu);
      EXPECT_NEAR(ref, ld[i], 1e-11 * (1 + std::fabs(ref))) << c.name << " i=" << i;
      EXPECT_GT(std::fabs(wrong - ld[i]), 1e2 * std::fabs(ref - ld[i])) << c.name << " i=" << i;
    }
  }
}

TEST(SkewtDensity, LowerTriangleIsNotRead) {
  for (Model c : cases()) {
    int err;
    Vec clean = run_denmst(c, &err);
    ASSERT_EQ(0, err) << c.name;
    for (int k = 0; k < c.g; ++k)
      for (int a = 0; a < c.p; ++a)
        for (int b = 0; b < a; ++b)
          c.sigma[a + b * c.p + k * c.p * c.p] = std::numeric_limits<double>::quiet_NaN();
    Vec dirty = run_denmst(c, &err);
    ASSERT_EQ(0, err) << c.name;
    for (size_t i = 0; i < clean.size(); ++i)
      ASSERT_EQ(clean[i], dirty[i]) << c.name << " entry " << i;
  }
}

TEST(SkewtDensity, UnderflowingDistributionFunctionGivesMinusInfinity) {
  // Far on the negative side of a strong skewness with many degrees of
  // freedom, T(A; p + nu) underflows to zero and log(2T) is -Inf.
  Model c{"underflow", 2, 1, 1, {-1000.0, 1.0}, {0.0}, {0.01}, {200.0}, {7.0}};
  int err;
  Vec ld = run_denmst(c, &err);
  ASSERT_EQ(0, err);
  EXPECT_TRUE(std::isinf(ld[0]) && ld[0] < 0) << ld[0];
  EXPECT_TRUE(std::isfinite(ld[1]));
}

TEST(SkewtDensity, EmptyCountsWriteNothing) {
  Model base = random_model("counts", 21, 5, 2, 2, 1.0);
  {
    Model c = base;
    c.g = 0;
    int err;
    Vec ld = run_denmst(c, &err);
    EXPECT_EQ(0, err);
    for (double v : ld) EXPECT_EQ(-7.0, v);
  }
  {
    Model c = base;
    c.n = 0;
    Vec ld(10, -7.0);
    int err = -1;
    denmst_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(), c.dof.data(),
            c.delta.data(), ld.data(), &err);
    EXPECT_EQ(0, err);
    for (double v : ld) EXPECT_EQ(-7.0, v);
  }
}

TEST(SkewtDensity, ScratchFailureReportsNoMemory) {
  // A dimension whose p x p scratch cannot be sized fails before anything
  // is read or written.
  int n = 0, p = INT_MAX, g = 1, err = -1;
  double dummy[4] = {0, 0, 0, 0}, ld[2] = {-7.0, -7.0};
  denmst_(dummy, &n, &p, &g, dummy, dummy, dummy, dummy, ld, &err);
  EXPECT_EQ(VELKORA_ENOMEM, err);
  EXPECT_EQ(-7.0, ld[0]);
}

}  // namespace

namespace {

// A dimension of 0 or below: the call returns (no BLAS routine sees an
// illegal order, whose error handler would end the process) and writes
// nothing beyond the arrays its counts give.
struct BadP {
  const char *name;
  int p;
};

TEST(SkewtDensity, DimensionZeroOrNegativeReturns) {
  const BadP cases[] = {{"p = 0", 0}, {"p = -1", -1}, {"p = -7", -7}};
  for (const BadP &c : cases) {
    int n = 3, p = c.p, g = 2, error = -1;
    std::vector<double> x(1), mu(1), sigma(1), delta(1), dof{4.0, 4.0},
        logden(n * g, 123.0);
    denmst_(x.data(), &n, &p, &g, mu.data(), sigma.data(), dof.data(),
            delta.data(), logden.data(), &error);
    EXPECT_NE(-1, error) << c.name << ": error cleared or set";
    for (double v : logden)
      EXPECT_FALSE(std::isinf(v) && v > 0) << c.name << ": no +Inf density";
  }
}

}  // namespace

// ---- bit for bit against the per-observation reference (skewt_ref.hpp) ----
namespace stref {
namespace {

using vkbits::Nan;

TEST(SkewtDensity, BitForBitAgainstTheReference) {
  for (const Model &c : models()) {
    const int ng = c.n * c.g;
    for (bool latent : {false, true}) {
      Terms want;
      const int st = stref::density(c, want, latent);
      ASSERT_EQ(0, st) << c.name;
      Model m = c;
      Terms got{Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7)};
      int err = -1;
      if (!latent) {
        denmst2_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
                 m.dof.data(), m.delta.data(), got.ld.data(), got.ew.data(),
                 got.dt.data(), got.ewu.data(), got.ewu2.data(), &err,
                 m.flag.data());
        Vec l1(ng, -7);
        int e1 = -1;
        denmst_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
                m.dof.data(), m.delta.data(), l1.data(), &e1);
        ASSERT_EQ(0, e1) << c.name;
        vkbits::expect_bits(want.ld, l1, c.name + " denmst_ logden", Nan::Any);
      } else {
        Vec pro(c.g, 1.0 / c.g);
        double ll = -5;
        denmst3_(m.x.data(), &m.n, &m.p, &m.g, pro.data(), m.mu.data(),
                 m.sigma.data(), m.dof.data(), m.delta.data(), got.ld.data(),
                 got.ew.data(), got.dt.data(), got.ewu.data(), got.ewu2.data(),
                 got.el.data(), &ll, &err, m.flag.data());
        double rl = 0.0;
        int n = c.n, g = c.g, e3 = -1;
        gettau_(want.ld.data(), pro.data(), &rl, &n, &g, &e3);
        ASSERT_EQ(e3 == 0 ? 0 : 23, err) << c.name;
        EXPECT_TRUE(vkbits::same_bits(rl, ll, Nan::Any)) << c.name;
        vkbits::expect_bits(want.el, got.el, c.name + " elatent", Nan::Any);
      }
      if (!latent) {
        ASSERT_EQ(0, err) << c.name;
      }
      const std::string nm = c.name + (latent ? " (denmst3_)" : " (denmst2_)");
      vkbits::expect_bits(want.ld, got.ld, nm + " logden/tau", Nan::Any);
      vkbits::expect_bits(want.ew, got.ew, nm + " eweight", Nan::Any);
      vkbits::expect_bits(want.dt, got.dt, nm + " dofterm", Nan::Any);
      vkbits::expect_bits(want.ewu, got.ewu, nm + " eweightu", Nan::Any);
      vkbits::expect_bits(want.ewu2, got.ewu2, nm + " eweightu2", Nan::Any);
      if (c.name.find("far skew") != std::string::npos) {
        // The case reaches the density guard: some underflowing densities.
        int zero = 0;
        for (int i = 0; i < ng; ++i) zero += want.ew[i] == 0.0 && want.dt[i] != 0.0;
        EXPECT_GT(zero, 0) << nm;
      }
    }
  }
}

}  // namespace
}  // namespace stref
