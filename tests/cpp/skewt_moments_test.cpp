// Skew-t latent moments (denmst2_, denmst3_): the conditional expectations
// against quadrature over the latent weight, the reduction at zero skewness,
// the density guard, the dofflag switch, and denmst3_'s posterior step.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "skewt_fixtures.hpp"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace {

using stfix::Model;
using stref::Vec;

// Shared by both routines: run2 fills logden and leaves el and tau empty, run3 does the opposite.
struct Out {
  Vec logden, ew, dt, ewu, ewu2, el, tau;
  double loglik = -5.0;
  int err = -1;
};

Out run2(Model &m, std::vector<int> flag = {}) {
  // An empty list stands for flag 1 in every component. With g = 0 this would still give an empty
  // vector, which is why the tests for that case pass a flag of their own.
  if (flag.empty()) flag.assign(m.g, 1);
  const size_t ng = static_cast<size_t>(m.n) * m.g;
  Out o{Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), {}, {}};
  denmst2_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(), m.dof.data(),
           m.delta.data(), o.logden.data(), o.ew.data(), o.dt.data(), o.ewu.data(),
           o.ewu2.data(), &o.err, flag.data());
  return o;
}

Out run3(Model &m, Vec pro, std::vector<int> flag = {}) {
  if (flag.empty()) flag.assign(m.g, 1);
  const size_t ng = static_cast<size_t>(m.n) * m.g;
  // logden stays empty because denmst3_ has no such argument; it works with the log-densities in
  // tau, as the posterior failure test shows.
  Out o{{}, Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7)};
  denmst3_(m.x.data(), &m.n, &m.p, &m.g, pro.data(), m.mu.data(), m.sigma.data(),
           m.dof.data(), m.delta.data(), o.tau.data(), o.ew.data(), o.dt.data(),
           o.ewu.data(), o.ewu2.data(), o.el.data(), &o.loglik, &o.err, flag.data());
  return o;
}

Vec logden_of(Model &m) {
  Vec ld(static_cast<size_t>(m.n) * m.g);
  int err = -1;
  denmst_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(), m.dof.data(),
          m.delta.data(), ld.data(), &err);
  EXPECT_EQ(0, err) << m.name;
  return ld;
}

std::vector<Model> cases() {
  std::vector<Model> cs = stfix::density_cases();
  // Smaller n for the quadrature; keep the block-spanning case short-listed.
  for (Model &c : cs)
    if (c.n > 60) {
      // Only the 600-observation case is above 60; it is replaced by a fresh draw of 60 with the
      // same name, p and g.
      Model s = stfix::random_model(c.name, 99, 60, c.p, c.g, 0.7);
      c = s;
    }
  return cs;
}

TEST(SkewtMoments, ExpectationsMatchQuadrature) {
  for (Model c : cases()) {
    Out o2 = run2(c);
    ASSERT_EQ(0, o2.err) << c.name;
    Out o3 = run3(c, Vec(c.g, 1.0 / c.g));
    ASSERT_EQ(0, o3.err) << c.name;
    for (int k = 0; k < c.g; ++k)
      for (int i = 0; i < c.n; i += 3) {
        Vec xi = stfix::row(c, i);
        stref::Moments r = stref::latent_moments(xi.data(), c.p, &c.mu[k * c.p],
                                                 stfix::slice(c.sigma, c.p, k),
                                                 &c.delta[k * c.p], c.dof[k]);
        const size_t e = i + static_cast<size_t>(k) * c.n;
        // Absolute near zero and relative for large values: an expectation of 99 gets 2e-6.
        auto tol = [](double v) { return 2e-8 * (1 + std::fabs(v)); };
        EXPECT_NEAR(r.ew, o2.ew[e], tol(r.ew)) << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(r.ewu, o2.ewu[e], tol(r.ewu)) << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(r.ewu2, o2.ewu2[e], tol(r.ewu2)) << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(r.ewu, o3.ewu[e], tol(r.ewu)) << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(r.ewu2, o3.ewu2[e], tol(r.ewu2)) << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(r.eu, o3.el[e], tol(r.eu)) << c.name << " i=" << i << " k=" << k;
        // ew and dt are computed alike in both routines and have to be identical. ewu and ewu2 are
        // held only to the quadrature, because the two routines group those products differently;
        // density() in skewt_ref.hpp shows both forms.
        EXPECT_EQ(o2.ew[e], o3.ew[e]) << c.name << " i=" << i << " k=" << k;
        EXPECT_EQ(o2.dt[e], o3.dt[e]) << c.name << " i=" << i << " k=" << k;
      }
  }
}

TEST(SkewtMoments, LogDensitiesAreThoseOfDenmst) {
  for (Model c : cases()) {
    Vec ld = logden_of(c);
    Out o = run2(c);
    ASSERT_EQ(0, o.err) << c.name;
    for (size_t e = 0; e < ld.size(); ++e) ASSERT_EQ(ld[e], o.logden[e]) << c.name << " " << e;
  }
}

TEST(SkewtMoments, ZeroSkewnessGivesTWeights) {
  for (Model c : cases()) {
    // The models are redrawn by each call of cases() and c is a copy, so clearing delta affects
    // this test only.
    std::fill(c.delta.begin(), c.delta.end(), 0.0);
    Out o = run2(c);
    ASSERT_EQ(0, o.err) << c.name;
    for (int k = 0; k < c.g; ++k) {
      const double nu = c.dof[k], pn = c.p + nu;
      // digamma((p+nu)/2) by recurrence and its asymptotic series
      double xs = pn / 2, psi = 0;
      // Uses psi(x) = psi(x + 1) - 1/x to raise the argument to at least 20, where the short
      // series is accurate. For p = 1 and nu = 4 it goes from 2.5 to 20.5 in 18 steps.
      while (xs < 20) { psi -= 1 / xs; xs += 1; }
      psi += std::log(xs) - 1 / (2 * xs) - 1 / (12 * xs * xs) + 1 / (120 * std::pow(xs, 4)) -
             1 / (252 * std::pow(xs, 6));
      Vec l;
      stref::chol(stfix::slice(c.sigma, c.p, k), c.p, l);
      for (int i = 0; i < c.n; ++i) {
        const size_t e = i + static_cast<size_t>(k) * c.n;
        Vec xi = stfix::row(c, i), r(c.p);
        for (int j = 0; j < c.p; ++j) r[j] = xi[j] - c.mu[j + k * c.p];
        Vec z = stref::fsolve(l, c.p, r);
        // Squared distance r^T Sigma^-1 r, obtained as the squared length of the solution of L z =
        // r.
        const double d = stref::dot(z, z);
        // Exact because with delta = 0 the terms holding ew and the density ratio are multiplied
        // by zero, which leaves 1 / (0 + 1).
        EXPECT_EQ(1.0, o.ewu2[e]) << c.name << " i=" << i << " k=" << k;
        EXPECT_NEAR(pn / (d + nu), o.ew[e], 1e-12) << c.name << " i=" << i << " k=" << k;
        // The latent u is positive, so this expectation stays above zero even without skewness.
        EXPECT_GT(o.ewu[e], 0.0) << c.name << " i=" << i << " k=" << k;
        // E[log W] - E[W] of the Gamma((p+nu)/2, (d+nu)/2) posterior of W
        EXPECT_NEAR(psi - std::log((d + nu) / 2) - pn / (d + nu), o.dt[e], 1e-9)
            << c.name << " i=" << i << " k=" << k;
      }
    }
  }
}

// With delta = 0, Omega = Sigma, A = 0 and log(2T) = 0 exactly, so the
// log-density and the weight are those of the t family bit for bit.
TEST(SkewtMoments, ZeroSkewnessAgreesWithTheTFamilyBitForBit) {
  for (Model c : cases()) {
    std::fill(c.delta.begin(), c.delta.end(), 0.0);
    Out o = run2(c);
    ASSERT_EQ(0, o.err) << c.name;
    Vec ld(o.logden.size()), tw(o.logden.size());
    int err = 0;
    // The t routine has no delta argument and gets the same data, mu, sigma and dof.
    denmvt2_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(), c.dof.data(),
             ld.data(), tw.data(), &err);
    ASSERT_EQ(0, err) << c.name;
    for (size_t e = 0; e < ld.size(); ++e) {
      ASSERT_EQ(ld[e], o.logden[e]) << c.name << " " << e;
      ASSERT_EQ(tw[e], o.ew[e]) << c.name << " " << e;
    }
  }
}

TEST(SkewtMoments, DensityGuardKeepsExpectationsAtZero) {
  // The first observation lies far on the side opposite to delta: the argument A is about -988
  // with 201 degrees of freedom, so T underflows to 0 and the log-density is -inf. Dividing by
  // that T would spoil the expectations.
  Model c{"underflow", 2, 1, 1, {-1000.0, 1.0}, {0.0}, {0.01}, {200.0}, {7.0}};
  Out o2 = run2(c);
  Out o3 = run3(c, {1.0});
  ASSERT_EQ(0, o2.err);
  ASSERT_TRUE(std::isinf(o2.logden[0]));
  for (const Out *o : {&o2, &o3}) {
    EXPECT_EQ(0.0, o->ew[0]);
    EXPECT_EQ(0.0, o->ewu[0]);
    EXPECT_EQ(0.0, o->ewu2[0]);
    // dt depends only on the distance and the degrees of freedom, not on T, so it is computed
    // outside the guard.
    EXPECT_TRUE(std::isfinite(o->dt[0]) && o->dt[0] != 0.0);
    // The second observation is ordinary, which shows that the guard works per observation and not
    // per component.
    EXPECT_GT(o->ew[1], 0.0);
  }
  EXPECT_EQ(0.0, o3.el[0]);
}

TEST(SkewtMoments, DofflagThreeLeavesOnlyDoftermAtZero) {
  Model c = stfix::random_model("flags", 31, 20, 2, 5, 1.0);
  Out all = run2(c);
  ASSERT_EQ(0, all.err);
  // Besides 3, the values 0, 2 and 4 are tried to show that they act like 1.
  std::vector<int> flag = {3, 0, 2, 4, 3};
  Out some = run2(c, flag);
  Out some3 = run3(c, Vec(5, 0.2), flag);
  Out all3 = run3(c, Vec(5, 0.2));
  ASSERT_EQ(0, some.err);
  for (int k = 0; k < c.g; ++k)
    for (int i = 0; i < c.n; ++i) {
      const size_t e = i + static_cast<size_t>(k) * c.n;
      const std::string w = "k=" + std::to_string(k) + " i=" + std::to_string(i);
      EXPECT_EQ(flag[k] == 3 ? 0.0 : all.dt[e], some.dt[e]) << w;
      EXPECT_EQ(flag[k] == 3 ? 0.0 : all3.dt[e], some3.dt[e]) << w;
      EXPECT_EQ(all.logden[e], some.logden[e]) << w;
      EXPECT_EQ(all.ew[e], some.ew[e]) << w;
      EXPECT_EQ(all.ewu[e], some.ewu[e]) << w;
      EXPECT_EQ(all.ewu2[e], some.ewu2[e]) << w;
      EXPECT_EQ(all3.tau[e], some3.tau[e]) << w;
      EXPECT_EQ(all3.el[e], some3.el[e]) << w;
    }
}

TEST(SkewtMoments, Denmst3PosteriorsAndLogLikelihood) {
  for (Model c : cases()) {
    Vec pro(c.g);
    for (int k = 0; k < c.g; ++k) pro[k] = (k + 1.0) / (c.g * (c.g + 1) / 2.0);
    Vec ld = logden_of(c);
    Out o = run3(c, pro);
    ASSERT_EQ(0, o.err) << c.name;
    // long double keeps the rounding of the reference sums well below the tolerances used here.
    long double ll = 0;
    for (int i = 0; i < c.n; ++i) {
      long double s = 0;
      for (int k = 0; k < c.g; ++k) s += pro[k] * std::exp((long double)ld[i + k * c.n]);
      ll += std::log(s);
      for (int k = 0; k < c.g; ++k) {
        const double t = pro[k] * std::exp(ld[i + k * c.n]) / (double)s;
        EXPECT_NEAR(t, o.tau[i + k * c.n], 1e-12) << c.name << " i=" << i << " k=" << k;
      }
    }
    EXPECT_NEAR((double)ll, o.loglik, 1e-9 * (1 + std::fabs((double)ll))) << c.name;
  }
}

TEST(SkewtMoments, Denmst3PosteriorFailureIs23) {
  Model c = stfix::random_model("no-proportion", 41, 6, 2, 2, 1.0);
  Vec ld = logden_of(c);
  Out o = run3(c, {0.0, 0.0});  // every term excluded
  EXPECT_EQ(23, o.err);
  // expectations are complete; the first row still holds its log-densities
  EXPECT_EQ(ld[0], o.tau[0]);
  // This is the last observation of the last component, so the moments were filled to the end
  // before the posterior step failed.
  EXPECT_NE(-7.0, o.ew[c.n * 2 - 1]);
}

TEST(SkewtMoments, EmptyCountsAndScratchFailure) {
  Model c = stfix::random_model("counts", 51, 4, 2, 2, 1.0);
  {
    Model z = c;
    z.g = 0;
    // Without components there is nothing to compute, and denmst2_ succeeds.
    Out o = run2(z, {1});
    EXPECT_EQ(0, o.err);
    // the posterior step still runs, and finds no component for a row
    Out o3 = run3(z, {1.0}, {1});
    EXPECT_EQ(23, o3.err);
    // The log-likelihood was written, as it no longer holds its -5.
    EXPECT_EQ(0.0, o3.loglik);
    // With no rows either, the posterior step has nothing to fail on, so the status goes from 23
    // to 0.
    z.n = 0;
    Out o4 = run3(z, {1.0}, {1});
    EXPECT_EQ(0, o4.err);
    EXPECT_EQ(0.0, o4.loglik);
  }
  {
    int n = 0, p = INT_MAX, g = 1, err = -1, flag = 1;
    double d[4] = {0, 0, 0, 0}, out[2] = {-7, -7};
    denmst2_(d, &n, &p, &g, d, d, d, d, out, out, out, out, out, &err, &flag);
    EXPECT_EQ(VELKORA_ENOMEM, err);
    // Reset so that the second call has to report the failure itself.
    err = -1;
    double ll = -5;
    denmst3_(d, &n, &p, &g, d, d, d, d, d, out, out, out, out, out, out, &ll, &err, &flag);
    EXPECT_EQ(VELKORA_ENOMEM, err);
    // After a failed allocation neither the log-likelihood nor the output arrays have been
    // touched.
    EXPECT_EQ(-5.0, ll);
    EXPECT_EQ(-7.0, out[0]);
  }
}

}  // namespace
