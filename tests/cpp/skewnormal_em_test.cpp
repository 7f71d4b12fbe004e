// Skew-normal E-step, M-step and EM driver (estepmsn_, mstepmsn_, emmsn_):
// the per-component sums and thresholds at weight 2, a hand-computed M-step,
// the driver's loop and stopping rule, and recovery of simulated parameters;
// the steps bit for bit against the per-observation reference
// (skewnormal_ref.hpp) and both drivers (emmsn_, emmsnda_) against their
// loops written out over the exported steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bits.hpp"
#include "skewnormal_ref.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_skewnormal.h"

namespace {

using Vec = std::vector<double>;
// Serves twice in the M-step table: as a component weight passed in, and as the marker that the
// expected location is NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every array of a skew-normal fit.
struct Fit {
  std::string name;
  // Arrays are column-major: observation i of variable j is x[i + j * n], location j of component
  // k is mu[j + k * p], and sigma holds one p by p block per component. covtype reaches the M-step
  // and the driver, not the E-step.
  int n, p, g, covtype = 3;
  Vec x, pro, mu, sigma, delta;
  // Results of the E-step. They start at -1, which no posterior weight can equal, so an entry that
  // was not written stands out.
  Vec tau, ew, ew2, sumtau, sumew2;
  double loglik = -1.0;
  int error = -1;
  Fit(std::string nm, int n_, int p_, int g_)
      : name(std::move(nm)),
        n(n_),
        p(p_),
        g(g_),
        x(n_ * p_),
        pro(g_),
        mu(p_ * g_),
        sigma(p_ * p_ * g_),
        delta(p_ * g_),
        tau(n_ * g_, -1.0),
        ew(n_ * g_, -1.0),
        ew2(n_ * g_, -1.0),
        sumtau(g_, -1.0),
        sumew2(g_, -1.0) {}
  // Overwrites pro with the new proportions, so a caller that needs the entry proportions has to
  // copy them first. mu, sigma and delta are inputs here.
  void estep() {
    estepmsn_(x.data(), &n, &p, &g, pro.data(), mu.data(), sigma.data(),
              delta.data(), tau.data(), ew.data(), ew2.data(), sumtau.data(),
              sumew2.data(), &loglik, &error);
  }
  // Needs the tau, moments and sums of a preceding E-step. mu and delta are read as entry values
  // and then replaced, so a second call in a row would not repeat the first.
  void mstep() {
    mstepmsn_(x.data(), &n, &p, &g, &covtype, tau.data(), ew.data(), ew2.data(),
              sumtau.data(), sumew2.data(), mu.data(), sigma.data(),
              delta.data());
  }
  // lktrace must hold at least itmax entries, because the driver clears that many before it
  // iterates.
  void em(Vec &lktrace, int itmax, double eps) {
    emmsn_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
           delta.data(), tau.data(), ew.data(), ew2.data(), sumtau.data(),
           sumew2.data(), &loglik, lktrace.data(), &error, &itmax, &eps);
  }
};

// Two skewed clusters in p = 2, starting values near them.
Fit two_clusters(unsigned seed, int n) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z;
  Fit f("two clusters seed " + std::to_string(seed), n, 2, 2);
  for (int i = 0; i < n; ++i) {
    // Observations alternate between the components, so both get about n / 2 of the weight, far
    // above the threshold of 2.
    const int k = i % 2;
    // The same half-normal draw w enters both variables below; scaled by (2, -1) it gives the
    // skewness that delta models.
    const double w = std::fabs(z(rng));
    f.x[i] = (k ? 6.0 : 0.0) + 2.0 * w + z(rng);
    f.x[i + n] = (k ? -3.0 : 0.0) - 1.0 * w + 0.5 * z(rng);
  }
  f.pro = {0.5, 0.5};
  // Stored component by component: (0.5, 0) for the first and (6.5, -3) for the second, against
  // simulated locations (0, 0) and (6, -3).
  f.mu = {0.5, 0.0, 6.5, -3.0};
  f.sigma = {1.0, 0.0, 0.0, 0.5, 1.0, 0.0, 0.0, 0.5};
  f.delta = {1.0, -0.5, 1.0, -0.5};
  return f;
}

TEST(SkewNormalEStep, SumsProportionsAndLogLikelihood) {
  for (unsigned s = 1; s <= 4; ++s) {
    Fit f = two_clusters(s, 30 + 7 * s);
    // The E-step replaces pro by sumtau / n, while its posteriors and log-likelihood rest on the
    // values before that, so they are saved here.
    const Vec pro0 = f.pro;
    // A nonzero start value proves that the routine itself sets the status to 0.
    f.error = 9;
    f.estep();
    ASSERT_EQ(0, f.error) << f.name;
    // The moments are those of the density routine, the log-likelihood that
    // of the mixture under the entry proportions.
    Vec ld(f.n * f.g), e(f.n * f.g), e2(f.n * f.g);
    int err = 0;
    // The E-step left mu, sigma and delta alone, so this call sees the same parameters and has to
    // return the same moments, which are compared exactly further down.
    denmsn2_(f.x.data(), &f.n, &f.p, &f.g, f.mu.data(), f.sigma.data(),
             f.delta.data(), ld.data(), e.data(), e2.data(), &err);
    long double ll = 0;
    for (int i = 0; i < f.n; ++i) {
      long double s1 = 0;
      for (int k = 0; k < f.g; ++k)
        s1 += pro0[k] * std::exp((long double)ld[i + k * f.n]);
      ll += std::log(s1);
      double rowsum = 0;
      for (int k = 0; k < f.g; ++k) {
        // Bayes' rule for one observation: its weighted density in component k over the sum across
        // components. The routine may order this differently, hence a tolerance and not equality.
        const double post = pro0[k] * std::exp(ld[i + k * f.n]) / (double)s1;
        EXPECT_NEAR(post, f.tau[i + k * f.n], 1e-12) << f.name << " i=" << i;
        rowsum += f.tau[i + k * f.n];
      }
      EXPECT_NEAR(1.0, rowsum, 1e-14) << f.name << " i=" << i;
    }
    EXPECT_NEAR((double)ll, f.loglik, 1e-10 * std::fabs((double)ll)) << f.name;
    EXPECT_EQ(e, f.ew) << f.name;
    EXPECT_EQ(e2, f.ew2) << f.name;
    for (int k = 0; k < f.g; ++k) {
      // Added in observation order, as floating-point sums depend on order and the comparisons
      // below are exact.
      double st = 0, s2 = 0;
      for (int i = 0; i < f.n; ++i) {
        st += f.tau[i + k * f.n];
        s2 += f.tau[i + k * f.n] * f.ew2[i + k * f.n];
      }
      EXPECT_EQ(st, f.sumtau[k]) << f.name << " k=" << k;
      EXPECT_EQ(s2, f.sumew2[k]) << f.name << " k=" << k;
      EXPECT_EQ(st / f.n, f.pro[k]) << f.name << " k=" << k;
    }
  }
}

// Well separated components get posterior weights exactly 0 or 1, so the
// weights are 3, 2 and 1: the three comparisons with 2 can be seen at once.
TEST(SkewNormalSteps, WeightThresholdsAtTwo) {
  // The closest foreign centre is 198 away (-98 against 100) with a variance of 1 + 0.5 * 0.5 =
  // 1.25, so its density is smaller by about exp(-15700), which underflows to 0.
  Fit f("weights 3, 2, 1", 6, 1, 3);
  f.x = {-101.0, -100.0, -98.0, 99.0, 101.5, 500.0};
  f.pro = {0.3, 0.3, 0.4};
  f.mu = {-100.0, 100.0, 500.0};
  f.sigma = {1.0, 1.0, 1.0};
  f.delta = {0.5, -0.5, 0.5};
  f.estep();
  ASSERT_EQ(0, f.error);
  EXPECT_EQ(3.0, f.sumtau[0]);
  EXPECT_EQ(2.0, f.sumtau[1]);
  EXPECT_EQ(1.0, f.sumtau[2]);
  EXPECT_EQ(3.0 / 6, f.pro[0]);
  EXPECT_EQ(2.0 / 6, f.pro[1]);  // exactly 2: kept
  EXPECT_EQ(0.0, f.pro[2]);
  // Points at the first moments ew, not ew2; index 3 is observation 4 because the pointer already
  // skips the first component's column.
  const double *e2 = &f.ew[f.n];  // component 2, observations 4 and 5
  // The expected values use the entry mu = 100 and delta = -0.5, so they are written out before
  // the M-step overwrites both. The location subtracts moment times old delta from x and averages
  // over the weight 2.
  const double mu2 = ((99.0 - e2[3] * -0.5) + (101.5 - e2[4] * -0.5)) / 2.0;
  const double ws = f.sumew2[1];
  // The skewness divides by the weighted second moments, not by the weight, and measures x from
  // the old location 100, not from mu2.
  const double d2 = ((99.0 - 100.0) * e2[3] + (101.5 - 100.0) * e2[4]) / ws;
  f.mstep();
  EXPECT_NE(0.0, f.mu[0]);
  EXPECT_NE(0.0, f.delta[0]);
  EXPECT_GT(f.sigma[0], 0.0);
  EXPECT_NEAR(mu2, f.mu[1], 1e-12);  // exactly 2: updated
  EXPECT_NEAR(d2, f.delta[1], 1e-12);
  // Location and skewness are dropped below 2, but the scatter needs a weight above 2. At exactly
  // 2 the component therefore keeps its mean and gets a zero matrix.
  EXPECT_EQ(0.0, f.sigma[1]);  // exactly 2: zero scatter
  EXPECT_EQ(0.0, f.mu[2]);
  EXPECT_EQ(0.0, f.delta[2]);
  EXPECT_EQ(0.0, f.sigma[2]);
  // At the next E-step the dropped component gets no posterior weight.
  f.sigma[1] = 1.0;
  // The second scale had to be put back to 1 because the M-step left it at 0. The third component
  // enters with proportion 0 and scale 0, and the step still reports success.
  f.estep();
  ASSERT_EQ(0, f.error);
  for (int i = 0; i < f.n; ++i) EXPECT_EQ(0.0, f.tau[i + 2 * f.n]) << "i=" << i;
}

// n = 3, p = 1, unit weights and moments, entry mu = delta = 0:
// mu = delta = mean(x) = 2, Sigma = sum (x - mu - delta)^2 / sumtau.
TEST(SkewNormalMStep, HandComputedAndThresholds) {
  struct C {
    std::string name;
    double sumtau, mu, delta, sigma;  // expected; NaN: expect NaN
  };
  // For weight 2.5, mu = 6 / 2.5 = 2.4 and delta = 6 / 3 = 2, so the residuals are -3.4, -2.4 and
  // -1.4. With NaN, "below 2" is false and mu becomes 6 / NaN, "above 2" is false and sigma is 0,
  // while delta never divides by the weight.
  const C cases[] = {
      {"sumtau 3", 3.0, 2.0, 2.0, 14.0 / 3.0},
      {"sumtau 2.5", 2.5, 2.4, 2.0, (3.4 * 3.4 + 2.4 * 2.4 + 1.4 * 1.4) / 2.5},
      {"sumtau exactly 2", 2.0, 3.0, 2.0, 0.0},
      {"sumtau 1.99", 1.99, 0.0, 0.0, 0.0},
      {"sumtau NaN", kNaN, kNaN, 2.0, 0.0},
  };
  for (const C &c : cases) {
    Fit f(c.name, 3, 1, 1);
    f.x = {1.0, 2.0, 3.0};
    // With both moments 1 the scatter term r * r - 2 * r * delta + delta * delta is the square of
    // r - delta, which keeps the hand computation short.
    f.tau = f.ew = f.ew2 = {1.0, 1.0, 1.0};
    // The M-step divides by the weight it is given and does not add up tau again, so the threshold
    // can be probed while the three unit posteriors stay as they are.
    f.sumtau = {c.sumtau};
    f.sumew2 = {3.0};
    f.mu = {0.0};
    f.delta = {0.0};
    // An impossible scale: the cases that expect 0 pass only if the routine writes that 0.
    f.sigma = {-7.0};
    f.mstep();
    // A NaN needs its own branch, since EXPECT_NEAR fails whenever one side is NaN.
    if (std::isnan(c.mu)) {
      EXPECT_TRUE(std::isnan(f.mu[0])) << c.name;  // updated: M / NaN
    } else {
      EXPECT_NEAR(c.mu, f.mu[0], 1e-14) << c.name;
    }
    EXPECT_NEAR(c.delta, f.delta[0], 1e-14) << c.name;
    EXPECT_NEAR(c.sigma, f.sigma[0], 1e-13) << c.name;
  }
}

// Both triangles are written, and the structure step is applied.
TEST(SkewNormalMStep, SymmetricAndStructured) {
  Fit f = two_clusters(5, 40);
  f.estep();
  ASSERT_EQ(0, f.error);
  // Copied after the E-step, so both M-steps start from identical moments and differ in covtype
  // alone.
  Fit d = f;
  f.mstep();
  d.covtype = 4;
  d.mstep();
  for (int k = 0; k < f.g; ++k) {
    // In a 2 by 2 block, elements 1 and 2 are the off-diagonal pair and 0 and 3 the diagonal.
    // Structure 4 clears the pair and leaves the diagonal bits unchanged.
    const double *s = &f.sigma[k * 4], *t = &d.sigma[k * 4];
    EXPECT_EQ(s[1], s[2]) << "k=" << k;
    EXPECT_NE(0.0, s[2]) << "k=" << k;
    EXPECT_EQ(0.0, t[1]) << "k=" << k;
    EXPECT_EQ(0.0, t[2]) << "k=" << k;
    EXPECT_EQ(s[0], t[0]) << "k=" << k;
    EXPECT_EQ(s[3], t[3]) << "k=" << k;
  }
  // The structure step acts on sigma after the updates, so locations and skewness cannot depend on
  // it.
  EXPECT_EQ(f.mu, d.mu);
  EXPECT_EQ(f.delta, d.delta);
}

TEST(SkewNormalDriver, IterationsAreEStepRecordMStep) {
  for (int itmax : {1, 3, 20}) {
    Fit a = two_clusters(7, 50), b = a;
    Vec tr(itmax, -1.0);
    a.em(tr, itmax, 1e-8);
    // Reaching the limit gives status 1, also at itmax 20, where the limit and the first possible
    // convergence test fall on the same iteration.
    EXPECT_EQ(1, a.error) << "itmax=" << itmax;
    for (int i = 0; i < itmax; ++i) {
      b.estep();
      ASSERT_EQ(0, b.error);
      // The recorded value belongs to the parameters that entered the iteration, because it is
      // taken before the M-step changes them.
      EXPECT_EQ(b.loglik, tr[i]) << "itmax=" << itmax << " i=" << i;
      b.mstep();
    }
    EXPECT_EQ(b.pro, a.pro) << "itmax=" << itmax;
    EXPECT_EQ(b.mu, a.mu) << "itmax=" << itmax;
    EXPECT_EQ(b.sigma, a.sigma) << "itmax=" << itmax;
    EXPECT_EQ(b.delta, a.delta) << "itmax=" << itmax;
    // No E-step follows the last M-step: tau, the sums and loglik stay one update behind mu, sigma
    // and delta.
    EXPECT_EQ(b.tau, a.tau) << "itmax=" << itmax;
    EXPECT_EQ(b.sumew2, a.sumew2) << "itmax=" << itmax;
    EXPECT_EQ(b.loglik, a.loglik) << "itmax=" << itmax;
  }
}

TEST(SkewNormalDriver, NoIterationWhenItmaxNotPositive) {
  for (int itmax : {0, -3}) {
    Fit a = two_clusters(8, 20);
    const Fit b = a;
    // One entry gives the driver a valid pointer; its -1 must survive, as with no iterations there
    // is nothing to clear or record.
    Vec tr(1, -1.0);
    a.em(tr, itmax, 1e-8);
    EXPECT_EQ(0, a.error) << itmax;
    EXPECT_EQ(-1.0, tr[0]) << itmax;
    EXPECT_EQ(b.mu, a.mu) << itmax;
    EXPECT_EQ(b.tau, a.tau) << itmax;
  }
}

TEST(SkewNormalDriver, StopsAtTheFirstIterationTheRuleHolds) {
  for (unsigned s : {11u, 12u}) {
    Fit f = two_clusters(s, 200);
    const int itmax = 2000;
    const double eps = 1e-6;
    Vec tr(itmax, -1.0);
    f.em(tr, itmax, eps);
    ASSERT_EQ(0, f.error) << f.name;
    // Counts the leading nonzero entries. The driver zeroes the trace first, so the first 0 marks
    // the end of the run, provided that no log-likelihood is exactly 0.
    int last = 0;
    while (last < itmax && tr[last] != 0.0) ++last;  // iterations run
    ASSERT_GE(last, 20) << f.name;
    ASSERT_LT(last, itmax) << f.name;
    for (int i = last; i < itmax; ++i) ASSERT_EQ(0.0, tr[i]) << f.name;
    // Both the change over ten iterations and the change over one must be small relative to the
    // older value. Iteration 20 compares tr[19] with tr[9] and tr[18].
    auto holds = [&](int i) {  // 1-based iteration i
      const double l = tr[i - 1], a = tr[i - 11], c = tr[i - 2];
      return std::fabs(eps * a) > std::fabs(a - l) &&
             std::fabs(eps * c) > std::fabs(c - l);
    };
    EXPECT_TRUE(holds(last)) << f.name;
    // Starts at 20 because the driver does not test earlier iterations; the rule may hold there
    // without stopping it.
    for (int i = 20; i < last; ++i)
      EXPECT_FALSE(holds(i)) << f.name << " i=" << i;
    EXPECT_EQ(tr[last - 1], f.loglik) << f.name;
    EXPECT_GE(f.loglik, tr[0]) << f.name;
  }
}

TEST(SkewNormalDriver, EStepFailureIsOffsetByTen) {
  Fit f = two_clusters(9, 20);
  f.pro = {0.0, 0.0};  // every term excluded: the posterior step fails
  const Fit b = f;
  Vec tr(30, -1.0);
  f.em(tr, 30, 1e-8);
  // The posterior step's status 3 plus the offset 10. The trace was cleared before the first
  // E-step and nothing was recorded, so it reads 0 throughout.
  EXPECT_EQ(13, f.error);
  for (double v : tr) EXPECT_EQ(0.0, v);
  // The loop is left before the M-step, and the failed E-step does not replace the proportions
  // either.
  EXPECT_EQ(b.mu, f.mu);
  EXPECT_EQ(b.sigma, f.sigma);
  EXPECT_EQ(b.delta, f.delta);
  EXPECT_EQ(b.pro, f.pro);
}

// One skew-normal component simulated with a clearly skewed first variable:
// the fit recovers location, scale matrix and skewness.
TEST(SkewNormalDriver, RecoversSimulatedParameters) {
  const int n = 4000;
  const double mu[2] = {1.0, -1.0}, dl[2] = {3.0, 0.0};
  const double s11 = 1.0, s12 = 0.3, s22 = 0.5;
  // Cholesky factor of the scale matrix by hand: l11 = 1, l21 = 0.3 and l22 = sqrt(0.5 - 0.09),
  // about 0.64. Sharing e1 between the variables gives them covariance 0.3.
  const double l11 = std::sqrt(s11), l21 = s12 / l11,
               l22 = std::sqrt(s22 - l21 * l21);
  std::mt19937 rng(2024);
  std::normal_distribution<double> z;
  Fit f("simulated", n, 2, 1);
  for (int i = 0; i < n; ++i) {
    // Declarators are initialised left to right, so the three draws come in a fixed order and a
    // seed gives one data set.
    const double w = std::fabs(z(rng)), e1 = z(rng), e2 = z(rng);
    f.x[i] = mu[0] + dl[0] * w + l11 * e1;
    f.x[i + n] = mu[1] + dl[1] * w + l21 * e1 + l22 * e2;
  }
  f.pro = {1.0};
  f.mu = {0.0, 0.0};
  f.sigma = {2.0, 0.0, 0.0, 1.0};
  f.delta = {1.0, 1.0};
  Vec tr(3000);
  f.em(tr, 3000, 1e-12);
  // With so small an eps the run may end at the limit, which is accepted too; what counts is how
  // close the estimates are.
  ASSERT_TRUE(f.error == 0 || f.error == 1) << f.error;
  // The first variable gets wider bounds than the second because its location and its large
  // skewness are estimated against each other.
  EXPECT_NEAR(mu[0], f.mu[0], 0.25);
  EXPECT_NEAR(mu[1], f.mu[1], 0.1);
  EXPECT_NEAR(dl[0], f.delta[0], 0.3);
  EXPECT_NEAR(dl[1], f.delta[1], 0.15);
  EXPECT_NEAR(s11, f.sigma[0], 0.25);
  EXPECT_NEAR(s12, f.sigma[2], 0.1);
  EXPECT_NEAR(s22, f.sigma[3], 0.1);
  EXPECT_EQ(f.sigma[1], f.sigma[2]);
}

}  // namespace

// ---- bit for bit against the per-observation reference (skewnormal_ref.hpp) ----
namespace snref {
namespace {

using vkbits::Nan;

TEST(SkewNormalEStep, BitForBitAgainstTheReference) {
  for (const Model &c : finite_models()) {
    const int ng = c.n * c.g;
    Vec ld(ng), ew(ng), ew2(ng);
    ASSERT_EQ(0, snref::density(c, ld, ew, ew2)) << c.name;
    Vec pro(c.g, 1.0 / c.g);
    double ll = 0.0;
    int n = c.n, g = c.g, err = -1;
    // Replaces the log densities in ld by posterior probabilities, so from here on ld is the
    // expected tau.
    gettau_(ld.data(), pro.data(), &ll, &n, &g, &err);
    ASSERT_EQ(0, err) << c.name;
    Vec st(c.g), s2(c.g), np(c.g);
    for (int k = 0; k < c.g; ++k) {
      double a = 0.0, b = 0.0;
      for (int i = 0; i < c.n; ++i) {
        a = a + ld[i + k * c.n];
        b = b + ld[i + k * c.n] * ew2[i + k * c.n];
      }
      st[k] = a;
      s2[k] = b;
      // A weight below 2 gives proportion 0 instead of its share, and a NaN weight does too,
      // because the comparison is then false.
      np[k] = a >= 2.0 ? a / c.n : 0.0;
    }
    Stepped s = estep(c);
    vkbits::expect_bits(ld, s.tau, c.name + " tau", Nan::Any);
    vkbits::expect_bits(ew, s.ew, c.name + " ew", Nan::Any);
    vkbits::expect_bits(ew2, s.ew2, c.name + " ew2", Nan::Any);
    vkbits::expect_bits(st, s.sumtau, c.name + " sumtau", Nan::Any);
    vkbits::expect_bits(s2, s.sumew2, c.name + " sumew2", Nan::Any);
    vkbits::expect_bits(np, s.pro, c.name + " pro", Nan::Any);
    EXPECT_TRUE(vkbits::same_bits(ll, s.loglik, Nan::Any)) << c.name;
  }
}

// M-step rendered literally (before the structure step, covtype 3).
void ref_mstep(const Model &m, const Stepped &s, Vec &mu, Vec &delta,
               Vec &sigma) {
  const int n = m.n, p = m.p;
  mu = m.mu;
  delta = m.delta;
  for (int k = 0; k < m.g; ++k)
    for (int j = 0; j < p; ++j) {
      // Read from the model, not from the output arrays, so both updates use entry values whatever
      // has already been written.
      const double m0 = m.mu[j + k * p], d0 = m.delta[j + k * p];
      double D = 0.0, M = 0.0;
      for (int i = 0; i < n; ++i) {
        const double xij = m.x[i + j * n], e = s.ew[i + k * n], t = s.tau[i + k * n];
        // The grouping of the operations is part of the expected result: an algebraically equal
        // form can round differently and break the bitwise match.
        D = D + ((xij - m0) * e) * t;
        M = M + (xij - e * d0) * t;
      }
      // Written as "below 2 drops" so that a NaN weight falls through to the division and shows up
      // in mu.
      if (s.sumtau[k] < 2.0) {
        mu[j + k * p] = 0.0;
        delta[j + k * p] = 0.0;
      } else {
        mu[j + k * p] = M / s.sumtau[k];
        delta[j + k * p] = D / s.sumew2[k];
      }
    }
  sigma.assign(p * p * m.g, -3.0);
  for (int k = 0; k < m.g; ++k)
    for (int jp = 0; jp < p; ++jp)
      for (int j = 0; j <= jp; ++j) {
        double S = 0.0;
        for (int i = 0; i < n; ++i) {
          const double e = s.ew[i + k * n], e2 = s.ew2[i + k * n], t = s.tau[i + k * n];
          // Unlike the first pass, residuals are taken from the updated mu and delta, so the
          // location loop must finish for both variables j and jp first.
          const double rj = m.x[i + j * n] - mu[j + k * p];
          const double rjp = m.x[i + jp * n] - mu[jp + k * p];
          const double dj = delta[j + k * p], djp = delta[jp + k * p];
          // Expected product of (rj - w * dj) and (rjp - w * djp), with e and e2 as the moments of
          // w. For residuals 3, skewness 1, e = 1 and e2 = 2 it is 9 - 3 - 3 + 2 = 5, not (3 - 1)
          // squared = 4.
          const double br = ((rj * rjp - (e * dj) * rjp) - (e * djp) * rj) + e2 * (dj * djp);
          S = S + t * br;
        }
        // Strictly above 2, unlike the location rule, so weights of exactly 2 and NaN both give 0.
        const double v = s.sumtau[k] > 2.0 ? S / s.sumtau[k] : 0.0;
        sigma[j + jp * p + k * p * p] = v;
        sigma[jp + j * p + k * p * p] = v;
      }
}

TEST(SkewNormalMStep, BitForBitAgainstTheReference) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    // Thresholds: one component with weight exactly 2, one NaN.
    std::vector<std::pair<std::string, Stepped>> variants{{"", s}};
    if (c.g >= 2) {
      Stepped t = s;
      // Just the stored sums are changed; tau keeps its values, so the numerators are the same as
      // in the unmodified variant.
      t.sumtau[0] = 2.0;
      t.sumtau[1] = std::numeric_limits<double>::quiet_NaN();
      variants.push_back({" (weights 2 and NaN)", t});
      Stepped u = s;
      u.sumtau[1] = 1.5;
      variants.push_back({" (weight 1.5)", u});
    }
    for (auto &vs : variants) {
      const std::string name = c.name + vs.first;
      Vec mu, delta, sigma;
      ref_mstep(c, vs.second, mu, delta, sigma);
      // The routine updates mu and delta in place, so it gets a copy and the reference reads the
      // entry values from c.
      Model m = c;
      Stepped w = vs.second;
      int cov = 3;
      Vec gs(c.p * c.p * c.g, 5.0);
      mstepmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(), w.ew.data(),
                w.ew2.data(), w.sumtau.data(), w.sumew2.data(), m.mu.data(),
                gs.data(), m.delta.data());
      vkbits::expect_bits(mu, m.mu, name + " mu", Nan::Any);
      vkbits::expect_bits(delta, m.delta, name + " delta", Nan::Any);
      vkbits::expect_bits(sigma, gs, name + " sigma", Nan::Any);
    }
  }
}

// The drivers against their loops written out over the exported steps.
struct Fit {
  // ls, ss and sc are the location, skewness and scatter sums of the labelled driver. emmsn_ does
  // not take them, so they keep their start values in its comparison.
  Vec pro, mu, sigma, delta, tau, ew, ew2, sumtau, sumew2, ls, ss, sc, trace;
  double loglik;
  int error;
};

Fit start_fit(const Model &c, int itmax) {
  const int ng = c.n * c.g, pg = c.p * c.g;
  // Values follow the member order of the struct. The fill values -1, -9, -4 and -3 let the
  // comparison catch an output that one side writes and the other leaves alone.
  Fit f{Vec(c.g, 1.0 / c.g), c.mu, c.sigma, c.delta, Vec(ng, -1), Vec(ng, -1),
        Vec(ng, -1), Vec(c.g, -1), Vec(c.g, -1), Vec(pg, -1), Vec(pg, -1),
        Vec(pg * c.p, -1), Vec(itmax > 0 ? itmax : 1, -9.0), -4.0, -3};
  return f;
}

void same_fit(const Fit &a, const Fit &b, const std::string &nm) {
  EXPECT_EQ(a.error, b.error) << nm;
  EXPECT_TRUE(vkbits::same_bits(a.loglik, b.loglik, Nan::Any)) << nm;
  vkbits::expect_bits(a.pro, b.pro, nm + " pro", Nan::Any);
  vkbits::expect_bits(a.mu, b.mu, nm + " mu", Nan::Any);
  vkbits::expect_bits(a.sigma, b.sigma, nm + " sigma", Nan::Any);
  vkbits::expect_bits(a.delta, b.delta, nm + " delta", Nan::Any);
  vkbits::expect_bits(a.tau, b.tau, nm + " tau", Nan::Any);
  vkbits::expect_bits(a.ew, b.ew, nm + " ew", Nan::Any);
  vkbits::expect_bits(a.ew2, b.ew2, nm + " ew2", Nan::Any);
  vkbits::expect_bits(a.sumtau, b.sumtau, nm + " sumtau", Nan::Any);
  vkbits::expect_bits(a.sumew2, b.sumew2, nm + " sumew2", Nan::Any);
  vkbits::expect_bits(a.ls, b.ls, nm + " locsum", Nan::Any);
  vkbits::expect_bits(a.ss, b.ss, nm + " skewsum", Nan::Any);
  vkbits::expect_bits(a.sc, b.sc, nm + " scatsum", Nan::Any);
  vkbits::expect_bits(a.trace, b.trace, nm + " lktrace", Nan::Any);
}

TEST(SkewNormalDriver, BothDriversFollowTheirLoops) {
  std::set<int> seen;  // statuses reached (labelled fit: 100 + status)
  // The second model loses its components along the way, so that some
  // E-step fails (status 13, or 3 in the labelled fit) after a few iterations.
  for (const Model &base : {random_model("p2g2", 31, 120, 2, 2, 1.0),
                            random_model("p1g2 n=2", 32, 2, 1, 2, 1.0)}) {
  std::vector<int> clust(base.n);
  for (int i = 0; i < base.n; ++i) clust[i] = base.x[i] > 0 ? 1 : 2;
  // The guard keeps the two-observation model from being indexed past its end.
  if (base.n > 3) clust[3] = 0;  // in no component
  // 20 and 21 lie on either side of the labelled driver's first convergence test, 7 ends before
  // either driver tests, and 0 runs no iteration.
  for (int itmax : {0, 1, 7, 20, 21, 45}) {
    for (double eps : {1e-2, 1e-9}) {
      const std::string nm = base.name + " itmax " + std::to_string(itmax) +
                             " eps " + std::to_string(eps);
      Model m = base;
      int cov = 3, it = itmax;
      double e = eps;
      // emmsn_
      Fit got = start_fit(m, itmax), want = start_fit(m, itmax);
      emmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, got.pro.data(), got.mu.data(),
             got.sigma.data(), got.delta.data(), got.tau.data(), got.ew.data(),
             got.ew2.data(), got.sumtau.data(), got.sumew2.data(), &got.loglik,
             got.trace.data(), &got.error, &it, &e);
      {
        Fit &w = want;
        for (int i = 0; i < itmax; ++i) w.trace[i] = 0.0;
        w.error = 0;
        // The condition looks at itmax, not i: a positive limit enters the loop and one of the
        // breaks ends it.
        for (int i = 0; itmax > 0; ++i) {
          int st = -1;
          estepmsn_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
                    w.sigma.data(), w.delta.data(), w.tau.data(), w.ew.data(),
                    w.ew2.data(), w.sumtau.data(), w.sumew2.data(), &w.loglik, &st);
          if (st != 0) { w.error = st + 10; break; }
          w.trace[i] = w.loglik;
          mstepmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(), w.ew.data(),
                    w.ew2.data(), w.sumtau.data(), w.sumew2.data(), w.mu.data(),
                    w.sigma.data(), w.delta.data());
          // Checked before convergence, so the last permitted iteration reports 1 even if the rule
          // holds there as well.
          if (i == itmax - 1) { w.error = 1; break; }
          // For limits of 20 or less the break above comes first, so i is at least 19 here and l[i
          // - 10] stays inside the trace.
          if (i >= std::min(19, itmax - 1)) {
            const double *l = w.trace.data();
            if (std::fabs(eps * l[i - 10]) > std::fabs(l[i - 10] - l[i]) &&
                std::fabs(eps * l[i - 1]) > std::fabs(l[i - 1] - l[i]))
              break;
          }
        }
      }
      same_fit(want, got, nm + " emmsn_");
      seen.insert(want.error);

      // emmsnda_
      Fit gd = start_fit(m, itmax), wd = start_fit(m, itmax);
      emmsnda_(m.x.data(), &m.n, &m.p, &m.g, &cov, gd.pro.data(), gd.mu.data(),
               gd.sigma.data(), gd.delta.data(), gd.tau.data(), gd.ew.data(),
               gd.ew2.data(), gd.sumtau.data(), gd.sumew2.data(), gd.ls.data(),
               gd.ss.data(), gd.sc.data(), &gd.loglik, gd.trace.data(),
               clust.data(), &it, &e, &gd.error);
      {
        Fit &w = wd;
        w.error = 0;
        w.loglik = 0.0;
        int niter = 20;
        initmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.pro.data(), w.mu.data(),
                 w.sigma.data(), w.delta.data(), w.tau.data(), w.ew.data(),
                 w.ew2.data(), w.sumtau.data(), w.sumew2.data(), w.ls.data(),
                 w.ss.data(), w.sc.data(), &w.loglik, clust.data(), &w.error,
                 &niter);
        // Remembers whether the closing sums are due. A start-up failure is reported as 4 whatever
        // status initmsn_ gave.
        bool sums = w.error == 0;
        if (!sums) w.error = 4;
        else w.loglik = 0.0;
        if (sums && itmax > 0) {
          // Clearing waits for a successful start-up; after a failure the trace keeps what the
          // caller put in.
          for (int j = 0; j < itmax; ++j) w.trace[j] = 0.0;
          for (int j = 1; j <= itmax; ++j) {
            int st = -1;
            estepmsnda_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
                        w.sigma.data(), w.delta.data(), w.tau.data(),
                        w.ew.data(), w.ew2.data(), w.sumtau.data(),
                        w.sumew2.data(), &w.loglik, clust.data(), &st);
            // No offset of 10 here, unlike emmsn_, and the closing sums are skipped.
            if (st != 0) { w.error = st; sums = false; break; }
            w.trace[j - 1] = w.loglik;
            mstepmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(),
                      w.ew.data(), w.ew2.data(), w.sumtau.data(),
                      w.sumew2.data(), w.mu.data(), w.sigma.data(),
                      w.delta.data());
            // Sets the status without leaving, so convergence on the final iteration still returns
            // 1.
            if (j >= itmax) w.error = 1;
            // The first test comes at iteration 21, one later than in emmsn_. It compares the
            // current value with trace[10] and trace[19], again ten and one iterations back.
            if (j > std::min(itmax, 20)) {
              const double a = w.trace[j - 11], cc = w.trace[j - 2], b = w.loglik;
              if (std::fabs(a) * eps > std::fabs(a - b) &&
                  std::fabs(cc) * eps > std::fabs(cc - b))
                break;
            }
          }
        }
        // Combines the moments of the last E-step with the parameters of the last M-step; with
        // itmax 0 both come from the start-up.
        if (sums)
          scaestepmsn_(m.x.data(), &m.n, &m.p, &m.g, w.tau.data(), w.ew.data(),
                       w.ew2.data(), w.mu.data(), w.delta.data(), w.ls.data(),
                       w.ss.data(), w.sc.data());
      }
      same_fit(wd, gd, nm + " emmsnda_");
      seen.insert(100 + wd.error);
    }
  }
  }
  // Every way out was taken: convergence, the limit, a failing E-step
  // and (labelled) a failing start-up.
  EXPECT_EQ(std::set<int>({0, 1, 13, 100, 101, 104}), seen);
}

}  // namespace
}  // namespace snref
