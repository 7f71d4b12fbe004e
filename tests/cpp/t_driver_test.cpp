// t EM driver (emmvt_): trace, iteration limit, stopping rule, failures,
// the dropped component, and a fit that recovers its simulated parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bits.hpp"
#include "t_helpers_test.hpp"
#include "velkora_t.h"

namespace {

using tt::Vec;

// These tests run the t EM driver on simulated mixtures and compare its trace, status and final
// parameters with what the individual E- and M-steps produce. A State holds the data, the starting
// parameters, the work arrays the library fills and the simulated truth; make_state builds it, run
// hands it to the driver, and one_iteration advances a copy by hand. The preset loglik and error,
// and the trace filled by run, are sentinels that show whether the driver wrote to them. Matrices
// are stored column by column, one component after another, and tests copy a State before running
// it because the driver works in place.
struct State {
  std::string name;
  int n, p, g, covtype;
  Vec x, pro, mu, sigma, dof;
  Vec tau, tw, sumtau, sumtauw, dofconst, lktrace;
  double loglik = -123.0;
  int error = -5;
  // truth
  Vec tmu, tsig, tdof;
};

State make_state(const std::string &name, int n, int p, int g, int covtype, unsigned seed,
                 double sep = 8.0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  State s;
  s.name = name;
  s.n = n, s.p = p, s.g = g, s.covtype = covtype;
  Vec tpro(g, 1.0 / g);
  Vec common = vktest::random_spd(rng, p, 1.0, 1.0);
  for (int k = 0; k < g; ++k) {
    for (int j = 0; j < p; ++j) s.tmu.push_back(sep * k + (j == 0 ? 0.0 : z(rng)));
    // Covariance types 1 and 2 get one common matrix for every component; the others get a matrix
    // of their own, with a scale that grows with k.
    Vec m = covtype <= 2 ? common : vktest::random_spd(rng, p, 1.0 + k, 1.0);
    s.tsig.insert(s.tsig.end(), m.begin(), m.end());
    s.tdof.push_back(k % 2 == 0 ? 4.0 : 12.0);
  }
  s.x = tt::rmixt(n, p, tpro, s.tmu, s.tsig, s.tdof, rng).x;
  s.pro = tpro;
  // The start is only moderately off the truth (noise of 0.5 against a spacing of 8), which keeps
  // component k of the fit matched to component k of the truth.
  for (double v : s.tmu) s.mu.push_back(v + 0.5 * z(rng));
  // Every start matrix is twice the identity: e % (p + 1) is 0 just on the diagonal, for p = 3 at
  // e = 0, 4 and 8.
  for (int k = 0; k < g; ++k)
    for (int e = 0; e < p * p; ++e) s.sigma.push_back(e % (p + 1) == 0 ? 2.0 : 0.0);
  s.dof.assign(g, 4.0);
  const size_t ng = static_cast<size_t>(n) * g;
  s.tau.assign(ng, 0.0);
  s.tw.assign(ng, 0.0);
  s.sumtau.assign(g, 0.0);
  s.sumtauw.assign(g, 0.0);
  s.dofconst.assign(g, 0.0);
  return s;
}

void run(State &s, int itmax, double eps) {
  // At least one entry is kept even when itmax is zero or negative, so that a test can still check
  // that lktrace[0] was left at -9.
  s.lktrace.assign(itmax > 0 ? itmax : 1, -9.0);
  emmvt_(s.x.data(), &s.n, &s.p, &s.g, &s.covtype, s.pro.data(), s.mu.data(), s.sigma.data(),
         s.dof.data(), s.tau.data(), s.tw.data(), s.sumtau.data(), s.sumtauw.data(),
         s.dofconst.data(), &s.loglik, s.lktrace.data(), &s.error, &itmax, &eps);
}

// One estepmvt_ and one mstepmvt_, as the driver's iteration does them.
void one_iteration(State &s) {
  estepmvt_(s.x.data(), &s.n, &s.p, &s.g, s.pro.data(), s.mu.data(), s.sigma.data(),
            s.dof.data(), s.tau.data(), s.tw.data(), s.sumtau.data(), s.sumtauw.data(),
            s.dofconst.data(), &s.loglik, &s.error);
  // The M-step takes neither pro nor loglik, so both come from the E-step, which must run first
  // and also fills the weights and sums used here.
  mstepmvt_(s.x.data(), &s.n, &s.p, &s.g, &s.covtype, s.tau.data(), s.tw.data(),
            s.sumtau.data(), s.sumtauw.data(), s.dofconst.data(), s.mu.data(), s.sigma.data(),
            s.dof.data());
}

std::vector<State> states() {
  return {make_state("p1_g2_cov3", 300, 1, 2, 3, 1), make_state("p2_g2_cov3", 400, 2, 2, 3, 2),
          make_state("p3_g3_cov3", 600, 3, 3, 3, 3), make_state("p2_g3_cov1", 450, 2, 3, 1, 4),
          make_state("p3_g2_cov4", 400, 3, 2, 4, 5), make_state("p2_g2_cov5", 400, 2, 2, 5, 6),
          make_state("p2_g2_cov2", 400, 2, 2, 2, 7)};
}

// The stopping rule at iteration i (1-based) of trace l.
bool rule(const Vec &l, int i, double eps) {
  // Needs i >= 11. For i = 20 the value l[19] is compared with l[9], ten iterations back, and with
  // l[18], the one before. Both comparisons are strict, so eps = 0 can never satisfy the rule.
  return std::fabs(eps * l[i - 11]) > std::fabs(l[i - 11] - l[i - 1]) &&
         std::fabs(eps * l[i - 2]) > std::fabs(l[i - 2] - l[i - 1]);
}

TEST(TDriver, NoIterationWhenItmaxNotPositive) {
  for (auto s : states()) {
    for (int itmax : {0, -3}) {
      State t = s;
      run(t, itmax, 1e-6);
      const std::string name = s.name + " itmax=" + std::to_string(itmax);
      EXPECT_EQ(t.error, 0) << name;
      EXPECT_EQ(t.lktrace[0], -9.0) << name;
      EXPECT_EQ(t.loglik, -123.0) << name;
      EXPECT_TRUE(vkbits::same_bits(t.mu, s.mu) && vkbits::same_bits(t.sigma, s.sigma) && vkbits::same_bits(t.dof, s.dof) &&
                  vkbits::same_bits(t.pro, s.pro))
          << name;
    }
  }
}

// itmax iterations are the composition of itmax E- and M-steps, bit for
// bit, ending with status 1; the rule is never tested up to itmax = 20.
TEST(TDriver, IterationLimitAndComposition) {
  for (auto s : states()) {
    for (int itmax : {1, 3, 20}) {
      State d = s, m = s;
      run(d, itmax, 1.0);  // a tolerance the rule would accept at once
      const std::string name = s.name + " itmax=" + std::to_string(itmax);
      EXPECT_EQ(d.error, 1) << name;
      for (int i = 0; i < itmax; ++i) {
        one_iteration(m);
        ASSERT_EQ(m.error, 0) << name;
        // The trace records the log-likelihood of the parameters that entered iteration i. After
        // the last M-step, loglik therefore belongs to the parameters before that step, not to the
        // returned ones.
        EXPECT_EQ(d.lktrace[i], m.loglik) << name << " i=" << i;
      }
      EXPECT_EQ(d.loglik, m.loglik) << name;
      EXPECT_TRUE(vkbits::same_bits(d.mu, m.mu) && vkbits::same_bits(d.sigma, m.sigma) && vkbits::same_bits(d.dof, m.dof) &&
                  vkbits::same_bits(d.pro, m.pro) && vkbits::same_bits(d.tau, m.tau) && vkbits::same_bits(d.tw, m.tw) &&
                  vkbits::same_bits(d.sumtau, m.sumtau) && vkbits::same_bits(d.sumtauw, m.sumtauw) &&
                  vkbits::same_bits(d.dofconst, m.dofconst))
          << name;
    }
  }
}

TEST(TDriver, StoppingRuleFirstHoldsWhereItStops) {
  for (auto s : states()) {
    for (double eps : {1e-5, 1e-9, 1.0}) {
      State d = s;
      const int itmax = 500;
      run(d, itmax, eps);
      const std::string name = s.name + " eps=" + std::to_string(eps);
      ASSERT_EQ(d.error, 0) << name;
      // Counts the iterations done: entries after the stop are expected to be 0, so the first zero
      // marks the end of the trace.
      int last = 0;
      while (last < itmax && d.lktrace[last] != 0.0) ++last;
      ASSERT_GE(last, 20) << name;
      ASSERT_LT(last, itmax) << name;
      // With eps = 1 the rule holds as soon as the changes are smaller than the log-likelihood
      // itself, so the fit ends at the first iteration where stopping is allowed.
      if (eps == 1.0) {
        EXPECT_EQ(last, 20) << name;
      }
      for (int i = last; i < itmax; ++i) ASSERT_EQ(d.lktrace[i], 0.0) << name;
      EXPECT_TRUE(rule(d.lktrace, last, eps)) << name;
      // Starts at 20 because the rule may well hold earlier without ending the fit; the loop is
      // empty when last is 20.
      for (int i = 20; i < last; ++i) EXPECT_FALSE(rule(d.lktrace, i, eps)) << name << " i=" << i;
      EXPECT_EQ(d.loglik, d.lktrace[last - 1]) << name;
      for (int k = 0; k < d.g; ++k) {
        EXPECT_TRUE(d.dof[k] == 4.0 || (d.dof[k] > 2.0001 && d.dof[k] <= 200.0))
            << name << " dof=" << d.dof[k];
      }
    }
  }
}

TEST(TDriver, ZeroToleranceRunsToTheLimit) {
  for (auto s : states()) {
    run(s, 30, 0.0);
    EXPECT_EQ(s.error, 1) << s.name;
    EXPECT_NE(s.lktrace[29], 0.0) << s.name;
  }
}

// Well separated components: locations and scale matrices come back, within
// a few standard errors of the simulated truth.
TEST(TDriver, RecoversSimulatedParameters) {
  for (auto s : states()) {
    run(s, 1000, 1e-10);
    // Both convergence (0) and reaching the limit (1) are accepted, since only the estimates
    // matter here.
    ASSERT_LE(s.error, 1) << s.name;
    const double nk = static_cast<double>(s.n) / s.g;
    for (int k = 0; k < s.g; ++k) {
      const double *ts = s.tsig.data() + k * s.p * s.p;
      for (int j = 0; j < s.p; ++j)
        EXPECT_NEAR(s.mu[j + k * s.p], s.tmu[j + k * s.p], 5 * std::sqrt(ts[j * (s.p + 1)] / nk))
            << s.name << " k=" << k;
      for (int e = 0; e < s.p * s.p; ++e) {
        const int r = e % s.p, c = e / s.p;
        double want = ts[e];
        // Types 2, 4 and 5 fit diagonal matrices although the simulated ones are full, so their
        // off-diagonal target is 0.
        if (r != c && (s.covtype == 2 || s.covtype == 4 || s.covtype == 5)) want = 0.0;
        // Type 5 has a single variance per component, whose target is the mean of the true
        // variances.
        if (r == c && s.covtype == 5) {
          want = 0;
          for (int a = 0; a < s.p; ++a) want += ts[a * (s.p + 1)] / s.p;
        }
        // Normal-theory standard error of a covariance entry. For a variance of 1 and nk = 200 it
        // is sqrt(2 / 200) = 0.1, giving a tolerance of 0.6.
        const double se = std::sqrt((ts[r * (s.p + 1)] * ts[c * (s.p + 1)] + ts[e] * ts[e]) / nk);
        EXPECT_NEAR(s.sigma[e + k * s.p * s.p], want, 6 * se) << s.name << " k=" << k << " e=" << e;
      }
      EXPECT_TRUE(s.dof[k] > 2.0001 && s.dof[k] <= 200.0) << s.name << " dof=" << s.dof[k];
      EXPECT_NEAR(s.pro[k], 1.0 / s.g, 0.1) << s.name;
    }
  }
}

TEST(TDriver, PosteriorFailureIsThirteen) {
  for (auto s : states()) {
    State d = s;
    // With all proportions zero no observation can be assigned, so the first E-step fails before
    // any parameter is updated and the whole trace reads 0.
    for (auto &v : d.pro) v = 0.0;
    run(d, 50, 1e-6);
    EXPECT_EQ(d.error, 13) << s.name;
    for (double v : d.lktrace) ASSERT_EQ(v, 0.0) << s.name;
    EXPECT_TRUE(vkbits::same_bits(d.mu, s.mu) && vkbits::same_bits(d.sigma, s.sigma) && vkbits::same_bits(d.dof, s.dof)) << s.name;
  }
}

// A component placed far from all data loses its weight in the first
// E-step and stays dropped: proportion 0, location 0, dof 4, matrix 0.
TEST(TDriver, DroppedComponentStaysDropped) {
  for (auto s : states()) {
    if (s.covtype != 3 && s.covtype != 4 && s.covtype != 5) continue;
    State d = s;
    d.g = s.g + 1;
    d.pro.assign(d.g, 1.0 / d.g);
    // For p = 1 the squared distance is about 1e8 / 1e-2 = 1e10, so the log-density is near -15.5
    // * log(1e10 / 30), about -304. That is tiny but still representable as a double.
    for (int j = 0; j < s.p; ++j) d.mu.push_back(1e4);
    for (int e = 0; e < s.p * s.p; ++e) d.sigma.push_back(e % (s.p + 1) == 0 ? 1e-2 : 0.0);
    d.dof.push_back(30.0);
    // Every array sized by g has to grow with the added component, or the library would write past
    // its end.
    d.tau.assign(static_cast<size_t>(d.n) * d.g, 0.0);
    d.tw = d.tau;
    d.sumtau.assign(d.g, 0.0);
    d.sumtauw = d.sumtau;
    d.dofconst = d.sumtau;
    run(d, 40, 1e-9);
    const int k = s.g;
    EXPECT_LE(d.error, 1) << s.name;
    EXPECT_EQ(d.pro[k], 0.0) << s.name;
    EXPECT_EQ(d.dof[k], 4.0) << s.name;
    for (int j = 0; j < s.p; ++j) EXPECT_EQ(d.mu[j + k * s.p], 0.0) << s.name;
    for (int e = 0; e < s.p * s.p; ++e) EXPECT_EQ(d.sigma[e + k * s.p * s.p], 0.0) << s.name;
    for (int i = 0; i < d.n; ++i) ASSERT_EQ(d.tau[i + k * d.n], 0.0) << s.name;
  }
}

}  // namespace
