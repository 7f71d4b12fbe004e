// Normal E-step estepmvn_ and M-step mstepmvn_: posteriors against an
// independent computation, the drop threshold at 2.0, the M-step sums in
// their sequential order, moments for g = 1, pooling, failures, bad counts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "velkora_core.h"
#include "velkora_normal.h"

namespace {

// Data and parameters of one mixture, stored by columns as the routines expect: entry (r, c) of
// matrix k is sigma[r + c * p + k * p * p].
struct Fit {
  std::string name;
  int n, p, g;
  std::vector<double> x, pro, mu, sigma;
};

// Makes a repeatable mixture with equal proportions and random means. Variances grow with k and j,
// so swapped indices would change the results.
Fit random_fit(const std::string &name, int n, int p, int g, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Fit f{name, n, p, g, std::vector<double>(n * p), std::vector<double>(g),
        std::vector<double>(p * g), std::vector<double>(p * p * g, 0.0)};
  for (double &v : f.x) v = 2.0 * z(rng);
  for (int k = 0; k < g; ++k) {
    f.pro[k] = 1.0 / g;
    for (int j = 0; j < p; ++j) {
      f.mu[j + k * p] = z(rng);
      f.sigma[j + j * p + k * p * p] = 1.0 + k + 0.1 * j;
    }
    if (p > 1) {
      // Both mirrored entries are set to keep the matrix symmetric. It stays positive definite:
      // for k = 0 the leading block has determinant 1.0 * 1.1 - 0.09 = 1.01.
      f.sigma[1 + 0 * p + k * p * p] = 0.3;
      f.sigma[0 + 1 * p + k * p * p] = 0.3;
    }
  }
  return f;
}

std::vector<Fit> cases() {
  return {random_fit("n30p2g2", 30, 2, 2, 1), random_fit("n200p3g3", 200, 3, 3, 2),
          random_fit("n500p6g2", 500, 6, 2, 3), random_fit("n40p1g4", 40, 1, 4, 4)};
}

// The -1 defaults show whether the step has written its log-likelihood and status.
struct EOut {
  std::vector<double> pro, tau, sumtau;
  double loglik = -1;
  int err = -1;
};

// Takes the fit by value because the routine wants non-const pointers. Updated proportions go to
// the result, so the caller still has the ones used as input.
EOut estep(Fit f) {
  EOut o;
  o.pro = f.pro;
  o.tau.assign(f.n * f.g, 0.0);
  o.sumtau.assign(f.g, -1.0);
  estepmvn_(f.x.data(), &f.n, &f.p, &f.g, o.pro.data(), f.mu.data(),
            f.sigma.data(), o.tau.data(), o.sumtau.data(), &o.loglik, &o.err);
  return o;
}

TEST(NormalEStep, PosteriorsAndLoglikMatchDirectComputation) {
  for (Fit c : cases()) {
    // The log densities come from denmvn_; what is checked independently is the step from
    // densities to posteriors and log-likelihood.
    std::vector<double> logden(c.n * c.g);
    int derr = 0;
    denmvn_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(),
            logden.data(), &derr);
    EOut o = estep(c);
    ASSERT_EQ(0, o.err) << c.name;
    long double ll = 0;
    std::vector<long double> colsum(c.g, 0.0L);
    for (int i = 0; i < c.n; ++i) {
      // Mixture density of observation i in extended precision. It is the divisor of the
      // posteriors, and its logarithm is the observation's share of the log-likelihood.
      long double tot = 0;
      for (int k = 0; k < c.g; ++k)
        tot += c.pro[k] * std::exp((long double)logden[i + k * c.n]);
      ll += std::log(tot);
      for (int k = 0; k < c.g; ++k) {
        const long double t = c.pro[k] * std::exp((long double)logden[i + k * c.n]) / tot;
        EXPECT_NEAR((double)t, o.tau[i + k * c.n], 1e-13) << c.name << " i=" << i;
        colsum[k] += o.tau[i + k * c.n];
      }
    }
    // The tolerance is relative because the log-likelihood grows with n.
    EXPECT_NEAR((double)ll, o.loglik, 1e-10 * std::fabs((double)ll)) << c.name;
    for (int k = 0; k < c.g; ++k) {
      // sumtau is the sequential column sum; pro its share of n.
      double s = 0.0;
      // Summed from the returned posteriors in row order, which is why equality can be exact here,
      // unlike the tolerance used for the posteriors.
      for (int i = 0; i < c.n; ++i) s = s + o.tau[i + k * c.n];
      EXPECT_EQ(s, o.sumtau[k]) << c.name << " k=" << k;
      EXPECT_EQ(s < 2.0 ? 0.0 : s / c.n, o.pro[k]) << c.name << " k=" << k;
    }
  }
}

// Component 2 sits far from all but m observations, so its posteriors are
// exactly 1 there and exactly 0 elsewhere: sumtau_2 = m.
TEST(NormalEStep, DropThresholdAtTwo) {
  // Covers both sides of the threshold: a weight of exactly 2 must be kept, so the comparison is
  // strictly less than 2.
  struct Case {
    const char *name;
    int members;
    bool dropped;
  };
  for (const Case c : {Case{"one", 1, true}, Case{"two", 2, false},
                       Case{"three", 3, false}}) {
    Fit f{c.name, 8, 1, 2, {}, {0.5, 0.5}, {0.0, 100.0}, {1.0, 1.0}};
    // The first rows lie near 100 and the others near 0. At that distance with variance 1 the
    // wrong component's density is about exp(-5000) relative to the right one, which underflows to
    // 0 and makes the column sums whole numbers.
    for (int i = 0; i < 8; ++i) f.x.push_back(i < c.members ? 100.0 + 0.1 * i : 0.1 * i);
    EOut o = estep(f);
    ASSERT_EQ(0, o.err) << c.name;
    EXPECT_EQ(double(c.members), o.sumtau[1]) << c.name;
    EXPECT_EQ(c.dropped ? 0.0 : c.members / 8.0, o.pro[1]) << c.name;
    // Dropping component 2 does not rescale the other: with one member the proportions are 7/8 and
    // 0, not 1 and 0.
    EXPECT_EQ((8.0 - c.members) / 8.0, o.pro[0]) << c.name;
  }
}

TEST(NormalEStep, PosteriorFailureIsThreeAndLeavesProAndSumtau) {
  Fit f = random_fit("allzero", 10, 2, 2, 5);
  f.pro = {0.0, 0.0};  // every term excluded: gettau_ fails with 6
  EOut o;
  o.pro = f.pro;
  o.tau.assign(20, 0.0);
  o.sumtau = {-1.0, -1.0};
  estepmvn_(f.x.data(), &f.n, &f.p, &f.g, o.pro.data(), f.mu.data(),
            f.sigma.data(), o.tau.data(), o.sumtau.data(), &o.loglik, &o.err);
  // The E-step reports its own code 3, not the 6 of the routine that failed inside it.
  EXPECT_EQ(3, o.err);
  EXPECT_EQ(-1.0, o.sumtau[0]);
  EXPECT_EQ(-1.0, o.sumtau[1]);
  EXPECT_EQ(0.0, o.pro[0]);
}

struct MOut {
  std::vector<double> mu, sigma;
};

// Outputs start at -7.0, so a component that is set to zero differs from one that was skipped.
// Weights and their sums are separate arguments, which lets a test choose both directly.
MOut mstep(Fit f, int covtype, std::vector<double> tau, std::vector<double> sumtau) {
  MOut o{std::vector<double>(f.p * f.g, -7.0), std::vector<double>(f.p * f.p * f.g, -7.0)};
  mstepmvn_(f.x.data(), &f.n, &f.p, &f.g, &covtype, tau.data(), sumtau.data(),
            o.mu.data(), o.sigma.data());
  return o;
}

// The sums of the M-step keep their order: each entry is the sequential sum
// over observations of the term formed as written.
TEST(NormalMStep, SequentialSumsBitForBit) {
  for (Fit c : cases()) {
    EOut e = estep(c);
    ASSERT_EQ(0, e.err) << c.name;
    MOut o = mstep(c, 3, e.tau, e.sumtau);
    const int n = c.n, p = c.p;
    for (int k = 0; k < c.g; ++k) {
      const double st = e.sumtau[k];
      // Start of column k, so t[i] is the weight of observation i in this component.
      const double *t = &e.tau[k * n];
      std::vector<double> m(p);
      for (int j = 0; j < p; ++j) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s = c.x[i + j * n] * t[i] + s;
        // Below a weight of 2 the mean is set to zero instead of being divided; the deviations
        // further down use this same m.
        m[j] = st < 2.0 ? 0.0 : s / st;
        ASSERT_EQ(m[j], o.mu[j + k * p]) << c.name << " j=" << j << " k=" << k;
      }
      for (int col = 0; col < p; ++col)
        for (int r = 0; r <= col; ++r) {
          double s = 0.0;
          // The product of deviations is formed first, then weighted, then added to the running
          // sum. Another grouping could round differently and break the exact match.
          for (int i = 0; i < n; ++i)
            s = ((c.x[i + r * n] - m[r]) * (c.x[i + col * n] - m[col])) * t[i] + s;
          const double v = st < 2.0 ? 0.0 : s / st;
          ASSERT_EQ(v, o.sigma[r + col * p + k * p * p]) << c.name << " r=" << r << " c=" << col;
          // The lower triangle must mirror the upper one bit for bit.
          ASSERT_EQ(v, o.sigma[col + r * p + k * p * p]) << c.name << " r=" << r << " c=" << col;
        }
    }
  }
}

TEST(NormalMStep, OneComponentGivesSampleMomentsWithDivisorN) {
  for (Fit c : cases()) {
    // The observations do not depend on g, so each case can be refitted as one component with unit
    // weights and a weight sum of n.
    c.g = 1;
    MOut o = mstep(c, 3, std::vector<double>(c.n, 1.0), {double(c.n)});
    const int n = c.n, p = c.p;
    std::vector<long double> m(p, 0.0L);
    for (int j = 0; j < p; ++j) {
      for (int i = 0; i < n; ++i) m[j] += c.x[i + j * n];
      m[j] /= n;
      EXPECT_NEAR((double)m[j], o.mu[j], 1e-13) << c.name;
    }
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b) {
        long double s = 0;
        for (int i = 0; i < n; ++i) s += (c.x[i + a * n] - m[a]) * (c.x[i + b * n] - m[b]);
        // The divisor is n, not n - 1, as in a maximum likelihood estimate. Rounding differs from
        // the extended-precision sum, hence the tolerance.
        EXPECT_NEAR((double)(s / n), o.sigma[a + b * p], 1e-12) << c.name;
      }
  }
}

TEST(NormalMStep, ComponentBelowTwoIsZeroedAndTwoIsFull) {
  Fit f = random_fit("drop", 6, 2, 2, 9);
  // Component 1: weights summing to 1.99; component 2: exactly 2.0.
  std::vector<double> tau = {0.5, 0.5, 0.49, 0.5, 0, 0, 0, 0, 1, 1, 0, 0};
  // The routine gets the sums 1.99 and 2.0 directly, just below and exactly at the threshold.
  MOut o = mstep(f, 3, tau, {1.99, 2.0});
  for (int e = 0; e < 2; ++e) EXPECT_EQ(0.0, o.mu[e]) << "mu entry " << e;
  for (int e = 0; e < 4; ++e) EXPECT_EQ(0.0, o.sigma[e]) << "sigma entry " << e;
  // Component 2 has weight 1 on rows 2 and 3 only, so its mean is their plain average.
  for (int j = 0; j < 2; ++j)
    EXPECT_EQ((f.x[2 + j * 6] + f.x[3 + j * 6]) / 2.0, o.mu[2 + j]) << "j=" << j;
  // Entries 4 and 7 are the diagonal of the second matrix, so their sum is positive once the
  // scatter has really been computed.
  EXPECT_GT(o.sigma[4] + o.sigma[7], 0.0);
}

TEST(NormalMStep, SharedStructurePoolsWithDivisorN) {
  Fit c = random_fit("pool", 60, 3, 2, 21);
  EOut e = estep(c);
  // Type 3 gives each component its own matrix, while type 1 below gives one matrix shared by all.
  // Both use the same weights.
  MOut full = mstep(c, 3, e.tau, e.sumtau);
  MOut pooled = mstep(c, 1, e.tau, e.sumtau);
  for (int k = 0; k < 2; ++k)
    for (int a = 0; a < 9; ++a) {
      // The shared matrix is the weighted average of the separate ones, sumtau[k] times matrix k,
      // divided by n = 60. It must appear in both components' slots.
      const double want = (e.sumtau[0] * full.sigma[a] + e.sumtau[1] * full.sigma[a + 9]) / 60.0;
      EXPECT_NEAR(want, pooled.sigma[a + 9 * k], 1e-13) << "entry " << a << " k=" << k;
    }
}

TEST(NormalSteps, BadCountsLeaveOutputs) {
  struct Case {
    const char *name;
    int n, p, g;
  };
  const Case cs[] = {{"n0", 0, 2, 2}, {"p0", 3, 0, 2}, {"g0", 3, 2, 0}, {"gneg", 3, 2, -3}};
  for (const Case &c : cs) {
    double x = 1, pro = 5, mu = 6, sigma = 7, tau = 8, sumtau = 9, loglik = 10;
    int n = c.n, p = c.p, g = c.g, err = 42, ct = 1;
    estepmvn_(&x, &n, &p, &g, &pro, &mu, &sigma, &tau, &sumtau, &loglik, &err);
    EXPECT_EQ(0, err) << c.name;
    // Called on the same variables before the checks, so the values below must have survived both
    // steps.
    mstepmvn_(&x, &n, &p, &g, &ct, &tau, &sumtau, &mu, &sigma);
    EXPECT_EQ(5, pro) << c.name;
    EXPECT_EQ(6, mu) << c.name;
    EXPECT_EQ(7, sigma) << c.name;
    EXPECT_EQ(8, tau) << c.name;
    EXPECT_EQ(9, sumtau) << c.name;
    // Unlike the labelled step, which sets it to 0, this E-step leaves the log-likelihood
    // untouched when a count is bad.
    EXPECT_EQ(10, loglik) << c.name;
  }
}

}  // namespace
