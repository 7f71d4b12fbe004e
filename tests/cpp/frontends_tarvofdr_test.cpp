// Two-group normal fit with a fixed null component (tarvofdr_) and its
// M-step (mstepmvn3_).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frontends_sim.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"

namespace {

// Runs tarvofdr_, a normal mixture fit that keeps the first component's location and scale when
// fixflag is 10, and its M-step mstepmvn3_. run_tarvofdr copies the data and the starting values
// into a Fit, so the caller's Start stays available as the reference for what must not move.
// Unheld fits are compared bit for bit with emmvn_, and unheld components of the M-step with
// mstepmvn_. Sentinel values in the outputs reveal which of them a call wrote, which matters most
// for the runs that fail or do no iteration.
struct Fit {
  std::vector<double> pro, mu, sigma, tau, sumtau, lktrace;
  std::vector<int> clust;
  double loglik = -1.0;
  int error = -5;
};

// The two sentinel parameters let a test prefill the trace and the labels with values the driver
// would not produce, so a cleared trace or an unwritten partition can be recognised afterwards.
Fit run_tarvofdr(const fsim::Data &d, const fsim::Start &s, int fixflag,
                 int itmax, double eps, double lk_sentinel = 0.0,
                 int clust_sentinel = -7) {
  // The trace gets at least one element, so a zero or negative itmax still yields a valid pointer.
  Fit f{s.pro, s.mu, s.sigma, std::vector<double>(std::size_t(d.n) * d.g, 0.25),
        std::vector<double>(d.g, -1.0),
        std::vector<double>(itmax > 0 ? itmax : 1, lk_sentinel),
        std::vector<int>(d.n, clust_sentinel)};
  // The driver takes mutable pointers for the data and the scalars, hence the local copies of
  // const inputs.
  fsim::Data dd = d;
  int n = d.n, p = d.p, g = d.g, ff = fixflag, im = itmax;
  tarvofdr_(dd.x.data(), &n, &p, &g, &ff, f.pro.data(), f.mu.data(),
            f.sigma.data(), f.tau.data(), f.sumtau.data(), &f.loglik,
            f.lktrace.data(), f.clust.data(), &f.error, &im, &eps);
  return f;
}

std::vector<int> partition(const std::vector<double> &tau, int n, int g) {
  std::vector<int> c(n, -1);
  std::vector<double> t = tau;
  tau2clust_(t.data(), &n, &g, c.data());
  return c;
}

struct Case {
  std::string name;
  int n, p, g, itmax;
  std::uint64_t seed;
};

// The cases cover one dimension, a single iteration, three components, and g = 1, where the held
// component is the whole mixture.
const Case kCases[] = {
    {"p1_g2_it1", 60, 1, 2, 1, 11},   {"p2_g2_it5", 80, 2, 2, 5, 12},
    {"p2_g2_it200", 120, 2, 2, 200, 13}, {"p3_g3_it40", 150, 3, 3, 40, 14},
    {"p2_g1_it30", 50, 2, 1, 30, 15},
};

TEST(Tarvofdr, HeldComponentKeepsItsLocationAndScaleBitForBit) {
  for (const Case &c : kCases) {
    fsim::Data d = fsim::separated(c.n, c.p, c.g, c.seed);
    fsim::Start s = fsim::start_near(d);
    // An odd held matrix, so a recomputation could not reproduce it by chance.
    s.sigma[0] = 1.7;
    // Entries 1 and p are the two mirror cells of the first matrix, so it stays symmetric. With p
    // = 1 index 1 would already be the second component's variance, hence the guard.
    if (c.p > 1) s.sigma[1] = s.sigma[c.p] = 0.3;
    s.mu[0] = -0.123456789;
    Fit f = run_tarvofdr(d, s, 10, c.itmax, 1e-8);
    // Code 1 means the iteration limit was reached before convergence, which the short cases may
    // well do; the parameters are still usable.
    ASSERT_TRUE(f.error == 0 || f.error == 1) << c.name << " error " << f.error;
    EXPECT_TRUE(fsim::same_bits(f.mu.data(), s.mu.data(), c.p)) << c.name;
    EXPECT_TRUE(fsim::same_bits(f.sigma.data(), s.sigma.data(), std::size_t(c.p) * c.p))
        << c.name;
    // Holding covers location and scale only. The proportion of component 1 must move, and so must
    // the location of component 2, which starts p entries into mu.
    if (c.g > 1) {
      EXPECT_NE(f.pro[0], s.pro[0]) << c.name << ": pro(1) is re-estimated";
      EXPECT_FALSE(fsim::same_bits(f.mu.data() + c.p, s.mu.data() + c.p, c.p)) << c.name;
    } else {
      // g = 1: nothing but pro, tau, sumtau, loglik and the trace evolves.
      EXPECT_TRUE(fsim::same_bits(f.mu, s.mu)) << c.name;
      EXPECT_TRUE(fsim::same_bits(f.sigma, s.sigma)) << c.name;
      // With one component each posterior is 1, so the proportion is 1 and sumtau equals n.
      EXPECT_DOUBLE_EQ(f.pro[0], 1.0) << c.name;
      EXPECT_DOUBLE_EQ(f.sumtau[0], double(c.n)) << c.name;
    }
    EXPECT_EQ(f.clust, partition(f.tau, c.n, c.g)) << c.name;
    EXPECT_NE(f.lktrace[0], 0.0) << c.name << ": first iteration recorded";
  }
}

TEST(Tarvofdr, UnheldFitEqualsTheNormalDriverWithUnrestrictedMatrices) {
  for (const Case &c : kCases) {
    // 9 and 11 sit on either side of 10 and show that the flag is compared for equality, not as a
    // threshold.
    for (int fixflag : {0, 9, 11}) {
      fsim::Data d = fsim::separated(c.n, c.p, c.g, c.seed + 100);
      fsim::Start s = fsim::start_near(d, 0.8);
      Fit f = run_tarvofdr(d, s, fixflag, c.itmax, 1e-10);
      // tau, sumtau and the trace start from the same fill values as in run_tarvofdr, so the
      // comparison does not depend on which entries the drivers write.
      Fit e{s.pro, s.mu, s.sigma, std::vector<double>(std::size_t(c.n) * c.g, 0.25),
            std::vector<double>(c.g, -1.0), std::vector<double>(c.itmax, 0.0),
            std::vector<int>(c.n, 0)};
      // cov = 3 gives each component its own full matrix, the model that tarvofdr_ fits when
      // nothing is held.
      int n = c.n, p = c.p, g = c.g, cov = 3, im = c.itmax;
      double eps = 1e-10;
      emmvn_(d.x.data(), &n, &p, &g, &cov, e.pro.data(), e.mu.data(), e.sigma.data(),
             e.tau.data(), e.sumtau.data(), &e.loglik, e.lktrace.data(), &e.error, &im, &eps);
      const std::string id = c.name + " fixflag " + std::to_string(fixflag);
      EXPECT_EQ(f.error, e.error) << id;
      EXPECT_TRUE(fsim::same_bits(f.pro, e.pro)) << id;
      EXPECT_TRUE(fsim::same_bits(f.mu, e.mu)) << id;
      EXPECT_TRUE(fsim::same_bits(f.sigma, e.sigma)) << id;
      EXPECT_TRUE(fsim::same_bits(f.tau, e.tau)) << id;
      EXPECT_TRUE(fsim::same_bits(f.lktrace, e.lktrace)) << id;
      EXPECT_TRUE(fsim::same_bits(f.loglik, e.loglik)) << id;
    }
  }
}

TEST(Tarvofdr, StopsByTheSharedRuleAndRecordsTheTrace) {
  fsim::Data d = fsim::separated(200, 2, 2, 21);
  fsim::Start s = fsim::start_near(d);
  // The trace is prefilled with -99, so the zeros found after the last iteration must have been
  // written by the driver.
  Fit f = run_tarvofdr(d, s, 10, 500, 1e-6, -99.0);
  ASSERT_EQ(f.error, 0);
  // last becomes the number of recorded iterations: a log-likelihood of exactly 0 is taken as the
  // mark of an unused entry.
  int last = 0;
  while (last < 500 && f.lktrace[last] != 0.0) ++last;
  EXPECT_GE(last, 20);
  EXPECT_LT(last, 500);
  EXPECT_DOUBLE_EQ(f.lktrace[last - 1], f.loglik);
  for (int i = last; i < 500; ++i) ASSERT_EQ(f.lktrace[i], 0.0) << "entry " << i;
  // An EM step cannot lower the log-likelihood; the relative slack of 1e-9 allows for rounding
  // alone.
  for (int i = 1; i < last; ++i)
    EXPECT_GE(f.lktrace[i], f.lktrace[i - 1] - 1e-9 * std::fabs(f.lktrace[i - 1])) << i;
  // The rule held at the last iteration and at none before it.
  const double eps = 1e-6;
  // The change over ten iterations and the change over one must both be small relative to the
  // older value. For a log-likelihood near -500 and eps = 1e-6 each must be below 0.0005. j must
  // be at least 10, or the index goes negative.
  auto holds = [&](int j) {
    const double *l = f.lktrace.data();
    return std::fabs(eps * l[j - 10]) > std::fabs(l[j - 10] - l[j]) &&
           std::fabs(eps * l[j - 1]) > std::fabs(l[j - 1] - l[j]);
  };
  EXPECT_TRUE(holds(last - 1));
  // Starting at j = 19 keeps j - 10 within the trace; the last iteration is left out because the
  // rule must hold there.
  for (int j = 19; j < last - 1; ++j) EXPECT_FALSE(holds(j)) << "iteration " << j + 1;
  // The fitted second component recovers its generating location.
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(f.mu[2 + j], d.centre[2 + j], 0.3) << j;
  EXPECT_GT(fsim::agreement(f.clust, d.label, 2), 0.97);

  // With itmax <= 20 the rule is never tested.
  Fit g20 = run_tarvofdr(d, s, 10, 20, 1e-6);
  // Code 1 together with a filled entry 19 shows that all 20 iterations ran and none ended the
  // fit.
  EXPECT_EQ(g20.error, 1);
  EXPECT_NE(g20.lktrace[19], 0.0);
}

TEST(Tarvofdr, NoIterationStillPartitionsTheIncomingTau) {
  for (int itmax : {0, -3}) {
    fsim::Data d = fsim::separated(4, 2, 3, 5);
    fsim::Start s = fsim::start_near(d);
    // Stored by component, so observation 1 reads 0.2, 0.4, 0.4 and observation 4 reads 0.4, 0.2,
    // 0.4. Both are ties won by component 3; observation 2 goes to component 1 with 0.5,
    // observation 3 to component 3 with 0.8.
    std::vector<double> tau = {0.2, 0.5, 0.1, 0.4,   // component 1
                               0.4, 0.2, 0.1, 0.2,   // component 2
                               0.4, 0.3, 0.8, 0.4};  // component 3
    std::vector<double> lk(1, 77.0);
    std::vector<int> clust(4, -7);
    std::vector<double> pro = s.pro, mu = s.mu, sigma = s.sigma, sumtau(3, -1.0);
    double loglik = -2.5, eps = 1e-6;
    int n = 4, p = 2, g = 3, ff = 10, im = itmax, error = 42;
    tarvofdr_(d.x.data(), &n, &p, &g, &ff, pro.data(), mu.data(), sigma.data(),
              tau.data(), sumtau.data(), &loglik, lk.data(), clust.data(), &error, &im, &eps);
    const std::string id = "itmax " + std::to_string(itmax);
    EXPECT_EQ(error, 0) << id;
    // Without an iteration the trace is not even zeroed, unlike in a fit that starts and then
    // fails.
    EXPECT_EQ(lk[0], 77.0) << id;
    EXPECT_EQ(loglik, -2.5) << id;
    EXPECT_EQ(clust, (std::vector<int>{3, 1, 3, 3})) << id << ": ties go to the later component";
    EXPECT_TRUE(fsim::same_bits(pro, s.pro) && fsim::same_bits(mu, s.mu) &&
                fsim::same_bits(sigma, s.sigma)) << id;
  }
}

TEST(Tarvofdr, EStepFailureEndsWithoutPartition) {
  // All proportions 0: the first posterior computation fails (E-step 3).
  for (int fixflag : {10, 0}) {
    fsim::Data d = fsim::separated(40, 2, 2, 31);
    fsim::Start s = fsim::start_near(d);
    s.pro.assign(2, 0.0);
    Fit f = run_tarvofdr(d, s, fixflag, 30, 1e-6, 5.0);
    // The driver adds 10 to the E-step's code, so 3 is reported as 13.
    EXPECT_EQ(f.error, 13) << fixflag;
    EXPECT_EQ(f.clust, std::vector<int>(40, -7)) << fixflag << ": clust not written";
    // The prefilled 5.0 is gone although no iteration finished, so the trace is cleared before the
    // first E-step.
    EXPECT_EQ(f.lktrace, std::vector<double>(30, 0.0)) << fixflag << ": trace zeroed only";
    EXPECT_TRUE(fsim::same_bits(f.mu, s.mu) && fsim::same_bits(f.sigma, s.sigma)) << fixflag;
    EXPECT_EQ(f.pro, s.pro) << fixflag;
  }
}

TEST(Mstepmvn3, HeldComponentIsNeitherReadNorWritten) {
  fsim::Data d = fsim::separated(30, 3, 2, 41);
  const int n = 30, p = 3, g = 2;
  std::vector<double> tau(n * g);
  for (int i = 0; i < n; ++i) {
    // The rows sum to one and the weights are soft, so both components draw on all observations.
    tau[i] = d.label[i] == 1 ? 0.9 : 0.1;
    tau[i + n] = 1.0 - tau[i];
  }
  std::vector<double> sumtau(g, 0.0);
  for (int k = 0; k < g; ++k)
    for (int i = 0; i < n; ++i) sumtau[k] += tau[i + k * n];
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int fixflag : {10, 0}) {
    // NaN serves both checks: reading a held entry would spread NaN into the results, and writing
    // one would make isnan fail.
    std::vector<double> mu(p * g, nan), sigma(p * p * g, nan);
    std::vector<double> mu2(p * g, 0.0), sigma2(p * p * g, 0.0);
    int nn = n, pp = p, gg = g, ff = fixflag, cov = 3;
    mstepmvn3_(d.x.data(), &nn, &pp, &gg, &ff, mu.data(), sigma.data(), tau.data(),
               sumtau.data());
    mstepmvn_(d.x.data(), &nn, &pp, &gg, &cov, tau.data(), sumtau.data(), mu2.data(),
              sigma2.data());
    const std::string id = "fixflag " + std::to_string(fixflag);
    // k0 is the number of held components and the offset of the first estimated one. With fixflag
    // 0 the NaN loops are empty and the comparison covers both components.
    const int k0 = fixflag == 10 ? 1 : 0;
    for (int e = 0; e < k0 * p; ++e) EXPECT_TRUE(std::isnan(mu[e])) << id;
    for (int e = 0; e < k0 * p * p; ++e) EXPECT_TRUE(std::isnan(sigma[e])) << id;
    EXPECT_TRUE(fsim::same_bits(mu.data() + k0 * p, mu2.data() + k0 * p, (g - k0) * p)) << id;
    EXPECT_TRUE(fsim::same_bits(sigma.data() + k0 * p * p, sigma2.data() + k0 * p * p,
                                (g - k0) * p * p)) << id;
  }
}

TEST(Mstepmvn3, ComponentBelowTwoIsDroppedUnlessHeld) {
  const int n = 5, p = 2, g = 2;
  std::vector<double> x = {1, 2, 3, 4, 5, 2, 1, 0, 1, 3};
  std::vector<double> tau = {0.5, 0.5, 0.49, 0.5, 0.0, 0.5, 0.5, 0.51, 0.5, 1.0};
  // These are the column sums of tau: 0.5 + 0.5 + 0.49 + 0.5 + 0 = 1.99, just under the limit of
  // 2, and 3.01 for the other.
  std::vector<double> sumtau = {1.99, 3.01};
  for (int fixflag : {0, 10}) {
    std::vector<double> mu(p * g, 9.0), sigma(p * p * g, 9.0);
    int nn = n, pp = p, gg = g, ff = fixflag;
    mstepmvn3_(x.data(), &nn, &pp, &gg, &ff, mu.data(), sigma.data(), tau.data(),
               sumtau.data());
    // A dropped component is set to zero, while a held one keeps the prefilled 9 even though its
    // weight is too small.
    const double want1 = fixflag == 10 ? 9.0 : 0.0;
    for (int e = 0; e < p; ++e) EXPECT_EQ(mu[e], want1) << "fixflag " << fixflag;
    for (int e = 0; e < p * p; ++e) EXPECT_EQ(sigma[e], want1) << "fixflag " << fixflag;
    // Component 2 by hand.
    double m[2];
    for (int j = 0; j < 2; ++j) {
      double s = 0.0;
      // The comparison is exact, so the sum must be accumulated in the library's order. For the
      // first variable it is 0.5 + 1 + 1.53 + 2 + 5 = 10.03, giving a mean of about 3.33.
      for (int i = 0; i < n; ++i) s = s + x[i + j * n] * tau[i + n];
      m[j] = s / 3.01;
      EXPECT_EQ(mu[p + j], m[j]);
    }
    double s01 = 0.0;
    for (int i = 0; i < n; ++i) s01 = ((x[i] - m[0]) * (x[i + n] - m[1])) * tau[i + n] + s01;
    // Offset 4 skips the first 2 x 2 matrix; entries 1 and 2 after it are the mirrored
    // off-diagonal cells, which must agree exactly.
    EXPECT_EQ(sigma[4 + 2], s01 / 3.01);
    EXPECT_EQ(sigma[4 + 1], s01 / 3.01);
  }
}

}  // namespace
