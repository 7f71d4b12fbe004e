// t fitting from labelled data: estepmvtda_, scaestepmvt_, emmvtda_.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bits.hpp"
#include "t_helpers_test.hpp"
#include "velkora_frontends.h"
#include "velkora_t.h"

namespace {

using tt::Vec;

// Holds the arguments of one labelled fit. The starting values of loglik and error are sentinels,
// and tmu keeps the locations the data were drawn from, which the library calls never receive.
struct LState {
  std::string name;
  int n, p, g, covtype;
  Vec x, pro, mu, sigma, dof;
  std::vector<int> clust;
  Vec tau, tw, sumtau, sumtauw, dofconst, locsum, spare, scatsum, lktrace;
  double loglik = -123.0;
  int error = -5;
  Vec tmu;
};

// Draws a labelled t mixture and fills every parameter and output array with -1, so that a test
// can see which ones a call left alone. Component k is centred near 3k in each coordinate and has
// 3 + 5k degrees of freedom, giving 3, 8 and 13 for three components. The seed fixes the data.
LState make_lstate(const std::string &name, int n, int p, int g, int covtype, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  LState s;
  s.name = name;
  s.n = n, s.p = p, s.g = g, s.covtype = covtype;
  Vec tpro(g, 1.0 / g), tsig, tdof;
  for (int k = 0; k < g; ++k) {
    for (int j = 0; j < p; ++j) s.tmu.push_back(3.0 * k + z(rng));
    Vec m = vktest::random_spd(rng, p, 1.0, 1.0);
    tsig.insert(tsig.end(), m.begin(), m.end());
    tdof.push_back(3.0 + 5.0 * k);
  }
  tt::Sample smp = tt::rmixt(n, p, tpro, s.tmu, tsig, tdof, rng);
  s.x = smp.x;
  s.clust = smp.label;
  const size_t ng = static_cast<size_t>(n) * g;
  s.pro.assign(g, -1.0);
  s.mu.assign(static_cast<size_t>(p) * g, -1.0);
  s.sigma.assign(static_cast<size_t>(p) * p * g, -1.0);
  s.dof.assign(g, -1.0);
  s.tau.assign(ng, -1.0);
  s.tw.assign(ng, -1.0);
  s.sumtau.assign(g, -1.0);
  s.sumtauw = s.dofconst = s.sumtau;
  s.locsum.assign(static_cast<size_t>(p) * g, -1.0);
  s.spare.assign(1, -1.0);
  s.scatsum.assign(static_cast<size_t>(p) * p * g, -1.0);
  return s;
}

// The cases vary dimension, component count and covariance structure. Tests that depend on the
// structure have to look at covtype, as the singleton test does.
std::vector<LState> lstates() {
  return {make_lstate("p1_g2_cov3", 120, 1, 2, 3, 1), make_lstate("p2_g3_cov3", 300, 2, 3, 3, 2),
          make_lstate("p3_g2_cov1", 200, 3, 2, 1, 3), make_lstate("p2_g2_cov5", 150, 2, 2, 5, 4)};
}

// Fits in place. The trace keeps at least one element even for itmax = 0, so that a test can see
// its -9.0 survive. itmax and eps are by-value copies whose addresses go to the driver.
void run(LState &s, int itmax, double eps) {
  s.lktrace.assign(itmax > 0 ? itmax : 1, -9.0);
  emmvtda_(s.x.data(), &s.n, &s.p, &s.g, &s.covtype, s.pro.data(), s.mu.data(), s.sigma.data(),
           s.dof.data(), s.tau.data(), s.tw.data(), s.sumtau.data(), s.sumtauw.data(),
           s.dofconst.data(), s.locsum.data(), s.spare.data(), s.scatsum.data(), &s.loglik,
           s.lktrace.data(), s.clust.data(), &itmax, &eps, &s.error);
}

// Evaluates one labelled E-step at the parameters now in s, overwriting pro as well as the
// posteriors, weights and sums.
void estep_da(LState &s) {
  estepmvtda_(s.x.data(), &s.n, &s.p, &s.g, s.pro.data(), s.mu.data(), s.sigma.data(),
              s.dof.data(), s.tau.data(), s.tw.data(), s.sumtau.data(), s.sumtauw.data(),
              s.dofconst.data(), &s.loglik, s.clust.data(), &s.error);
}

// Parameters to evaluate at: a short fit.
LState with_parameters(LState s) {
  run(s, 3, 1e-6);
  // Put the sentinels back, so that a later check sees the status and likelihood of the call under
  // test and not those of this fit.
  s.error = -5;
  s.loglik = -123.0;
  return s;
}

// Independent classification sums in long double.
void check_sums(const LState &s, const std::string &name) {
  for (int k = 0; k < s.g; ++k) {
    for (int j = 0; j < s.p; ++j) {
      // The location sum is not divided by sumtauw, so it is compared as a plain weighted total.
      // The tolerance is absolute near zero and relative for large sums.
      long double v = 0;
      for (int i = 0; i < s.n; ++i)
        v += (long double)s.x[i + j * s.n] * s.tau[i + k * s.n] * s.tw[i + k * s.n];
      EXPECT_NEAR(s.locsum[j + k * s.p], (double)v, 1e-11 * (1 + std::fabs((double)v))) << name;
    }
    for (int r = 0; r < s.p; ++r)
      for (int c = 0; c < s.p; ++c) {
        // The scatter is taken about the mu stored in s, whatever its origin, and is likewise not
        // normalised.
        long double v = 0;
        for (int i = 0; i < s.n; ++i)
          v += ((long double)s.x[i + r * s.n] - s.mu[r + k * s.p]) *
               (s.x[i + c * s.n] - s.mu[c + k * s.p]) * s.tau[i + k * s.n] * s.tw[i + k * s.n];
        const double got = s.scatsum[r + c * s.p + k * s.p * s.p];
        EXPECT_NEAR(got, (double)v, 1e-10 * (1 + std::fabs((double)v))) << name;
        // Symmetry is required exactly, not within a tolerance.
        EXPECT_EQ(got, s.scatsum[c + r * s.p + k * s.p * s.p]) << name << " symmetric";
      }
  }
}

// The log-likelihood is that of the unlabelled mixture (as estepmvt_ gives
// it); tau becomes the indicators, the sums are formed from them, and
// labels outside 1..g belong to no component.
TEST(TLabelledEStep, IndicatorsCountsAndMixtureLikelihood) {
  for (auto s0 : lstates()) {
    LState s = with_parameters(s0);
    // Three labels outside 1..g: their rows of tau must become all zero, while the observations
    // still count in n and in the likelihood.
    s.clust[0] = 0;
    s.clust[1] = s.g + 1;
    s.clust[2] = -4;
    // Copied after the labels are changed and before either E-step, so both calls start from the
    // same parameters; pro is overwritten by each.
    LState u = s;
    estepmvt_(u.x.data(), &u.n, &u.p, &u.g, u.pro.data(), u.mu.data(), u.sigma.data(),
              u.dof.data(), u.tau.data(), u.tw.data(), u.sumtau.data(), u.sumtauw.data(),
              u.dofconst.data(), &u.loglik, &u.error);
    estep_da(s);
    ASSERT_EQ(s.error, 0) << s.name;
    // Compared exactly, as the labels must have no effect on the likelihood or on the weights.
    EXPECT_EQ(s.loglik, u.loglik) << s.name;
    EXPECT_TRUE(vkbits::same_bits(s.tw, u.tw)) << s.name;
    for (int k = 0; k < s.g; ++k) {
      long double cnt = 0, sw = 0, sl = 0;
      for (int i = 0; i < s.n; ++i) {
        const double t = s.clust[i] == k + 1 ? 1.0 : 0.0;
        ASSERT_EQ(s.tau[i + k * s.n], t) << s.name << " i=" << i;
        const double w = s.tw[i + k * s.n];
        cnt += t;
        sw += t * w;
        sl += (std::log((long double)w) - w) * t;
      }
      // The dof constant is the sum of t * (log w - w) less cnt * (log h - digamma(h)), with h =
      // (p + dof) / 2. For p = 2 and dof = 4, h is 3.
      const long double h = (s.p + s.dof[k]) / 2.0L;
      const long double dc = sl - (std::log(h) - tt::digamma(h)) * cnt;
      EXPECT_EQ(s.sumtau[k], (double)cnt) << s.name;
      EXPECT_NEAR(s.sumtauw[k], (double)sw, 1e-11 * (double)(1 + sw)) << s.name;
      EXPECT_NEAR(s.dofconst[k], (double)dc, 1e-9 * (1 + std::fabs((double)dc))) << s.name;
      // The divisor is n and not the number of usable labels, so the three excluded rows pull the
      // proportions below a total of 1. A count under 2 gives proportion 0.
      EXPECT_EQ(s.pro[k], cnt < 2 ? 0.0 : (double)cnt / s.n) << s.name;
    }
  }
}

TEST(TLabelledEStep, PosteriorFailureAndEmptyData) {
  for (auto s0 : lstates()) {
    LState s = with_parameters(s0);
    // Zero proportions leave no component with any mass, so no posterior can be formed. The
    // sentinel in sumtau shows that the sums are not reached.
    for (auto &v : s.pro) v = 0.0;
    s.sumtau.assign(s.g, -1.0);
    estep_da(s);
    EXPECT_EQ(s.error, 3) << s.name;
    for (double v : s.sumtau) EXPECT_EQ(v, -1.0) << s.name;

    LState e = with_parameters(s0);
    // Only n changes; the arrays keep their size. The sums must be written as 0, and pro must be 0
    // too.
    e.n = 0;
    estep_da(e);
    EXPECT_EQ(e.error, 0) << s.name;
    EXPECT_EQ(e.loglik, 0.0) << s.name;
    for (int k = 0; k < e.g; ++k) {
      EXPECT_EQ(e.sumtau[k], 0.0) << s.name;
      EXPECT_EQ(e.sumtauw[k], 0.0) << s.name;
      EXPECT_EQ(e.dofconst[k], 0.0) << s.name;
      EXPECT_EQ(e.pro[k], 0.0) << s.name;
    }
  }
}

TEST(TClassificationSums, MatchIndependentSums) {
  for (auto s0 : lstates()) {
    LState s = with_parameters(s0);
    // unnormalised sums at arbitrary weights, no threshold
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    // The rows of tau no longer sum to 1, and mu was not computed from these weights, so the
    // routine must use its inputs as given.
    for (auto &v : s.tau) v = unif(rng);
    for (auto &v : s.tw) v = 0.1 + unif(rng);
    scaestepmvt_(s.x.data(), &s.n, &s.p, &s.g, s.tau.data(), s.tw.data(), s.mu.data(),
                 s.locsum.data(), s.scatsum.data());
    check_sums(s, s.name);
  }
}

// With itmax <= 20 the stopping rule is never applied: exactly itmax
// iterations and status 1.
TEST(TLabelledDriver, ShortRunsEndAtTheLimit) {
  for (auto s0 : lstates()) {
    for (int itmax : {1, 5, 20}) {
      LState s = s0;
      // With eps = 1.0 the relative rule would be easy to meet, so reaching the limit shows that
      // it is not consulted this early.
      run(s, itmax, 1.0);
      const std::string name = s.name + " itmax=" + std::to_string(itmax);
      EXPECT_EQ(s.error, 1) << name;
      for (int i = 0; i < itmax; ++i) EXPECT_NE(s.lktrace[i], 0.0) << name << " i=" << i;
      EXPECT_EQ(s.loglik, s.lktrace[itmax - 1]) << name;
    }
  }
}

// The test first runs at j = 21; with a loose tolerance it holds there: at
// itmax = 21 the status is still 1, with a larger itmax it is 0 and the
// rest of the trace stays 0.
TEST(TLabelledDriver, RuleFromIteration21AndStatusAtTheLimit) {
  for (auto s0 : lstates()) {
    LState a = s0, b = s0;
    run(a, 21, 0.5);
    EXPECT_EQ(a.error, 1) << a.name;
    EXPECT_NE(a.lktrace[20], 0.0) << a.name;
    run(b, 40, 0.5);
    EXPECT_EQ(b.error, 0) << b.name;
    EXPECT_NE(b.lktrace[20], 0.0) << b.name;
    // Index 20 holds iteration 21, where the run stops, so indices 21 to 39 were never reached.
    for (int i = 21; i < 40; ++i) EXPECT_EQ(b.lktrace[i], 0.0) << b.name << " i=" << i;
  }
}

TEST(TLabelledDriver, ConvergedFitHoldsIndicatorsAndConsistentSums) {
  for (auto s : lstates()) {
    const int itmax = 300;
    const double eps = 1e-8;
    run(s, itmax, eps);
    ASSERT_LE(s.error, 1) << s.name;
    // The trace is zero after the final iteration, so the index of the first zero equals the
    // number of iterations run.
    int last = 0;
    while (last < itmax && s.lktrace[last] != 0.0) ++last;
    ASSERT_GT(last, 20) << s.name;
    if (s.error == 0) {
      const double *l = s.lktrace.data();
      // Iteration j is stored at l[j - 1]. The rule wants a relative change below eps against both
      // iteration j - 10 and iteration j - 1: for j = 21 it compares l[20] with l[10] and l[19].
      auto holds = [&](int j) {
        return std::fabs(l[j - 11]) * eps > std::fabs(l[j - 11] - l[j - 1]) &&
               std::fabs(l[j - 2]) * eps > std::fabs(l[j - 2] - l[j - 1]);
      };
      EXPECT_TRUE(holds(last)) << s.name;
      // Had the rule held at an earlier iteration from 21 on, the run would have ended there.
      for (int j = 21; j < last; ++j) EXPECT_FALSE(holds(j)) << s.name << " j=" << j;
    }
    for (int i = 0; i < s.n; ++i)
      for (int k = 0; k < s.g; ++k)
        ASSERT_EQ(s.tau[i + k * s.n], s.clust[i] == k + 1 ? 1.0 : 0.0) << s.name;
    // Exact equality ties the returned location sums and weights to the returned mu: they must be
    // the ones that mu was divided out of.
    for (int k = 0; k < s.g; ++k) {
      for (int j = 0; j < s.p; ++j)
        EXPECT_EQ(s.locsum[j + k * s.p] / s.sumtauw[k], s.mu[j + k * s.p]) << s.name;
      EXPECT_TRUE(s.dof[k] > 2.0001 && s.dof[k] <= 200.0) << s.name << " dof=" << s.dof[k];
    }
    check_sums(s, s.name);
  }
}

// itmax = 0: the start-up fit, status 0, loglik 0, trace untouched, sums
// at the start-up's posteriors and weights.
TEST(TLabelledDriver, ZeroIterationsReturnTheStartUp) {
  for (auto s : lstates()) {
    run(s, 0, 1e-6);
    EXPECT_EQ(s.error, 0) << s.name;
    EXPECT_EQ(s.loglik, 0.0) << s.name;
    EXPECT_EQ(s.lktrace[0], -9.0) << s.name;
    bool fractional = false;
    for (double v : s.tau) fractional = fractional || (v != 0.0 && v != 1.0);
    EXPECT_TRUE(fractional) << s.name << " (posteriors, not indicators)";
    // Recomputing the sums from the returned tau, tw and mu must reproduce them bit for bit.
    LState c = s;
    scaestepmvt_(c.x.data(), &c.n, &c.p, &c.g, c.tau.data(), c.tw.data(), c.mu.data(),
                 c.locsum.data(), c.scatsum.data());
    EXPECT_TRUE(vkbits::same_bits(s.locsum, c.locsum) && vkbits::same_bits(s.scatsum, c.scatsum)) << s.name;
    // the start-up runs 20 iterations from the labels
    for (int niter : {19, 20}) {
      LState d = s;
      double ll = 0;
      initmvt_(d.x.data(), &d.n, &d.p, &d.g, &d.covtype, d.pro.data(), d.mu.data(),
               d.sigma.data(), d.dof.data(), d.tau.data(), d.tw.data(), d.sumtau.data(),
               d.sumtauw.data(), d.dofconst.data(), d.locsum.data(), d.spare.data(),
               d.scatsum.data(), &ll, d.clust.data(), &d.error, &niter);
      ASSERT_EQ(d.error, 0) << s.name;
      const bool eq = vkbits::same_bits(d.mu, s.mu) && vkbits::same_bits(d.sigma, s.sigma) && vkbits::same_bits(d.dof, s.dof) &&
                      vkbits::same_bits(d.pro, s.pro) && vkbits::same_bits(d.tau, s.tau);
      // Trying 19 as well makes the check sharp: the fit must match at 20 iterations and differ at
      // 19.
      EXPECT_EQ(eq, niter == 20) << s.name << " niter=" << niter;
    }
  }
}

// A label used once: proportion 0, location 0, dof 4, matrix 0 (per-component
// structures), sums about the zero location.
TEST(TLabelledDriver, SingletonLabelIsDropped) {
  for (auto s : lstates()) {
    // Under covtype 1 the matrix is pooled, so the dropped component would not end with a zero
    // matrix.
    if (s.covtype == 1) continue;
    const int k = s.g - 1;
    int seen = 0;
    // Keeps the first observation labelled g and moves the later ones to label 1. The short
    // circuit means that seen advances on matching labels only.
    for (int i = 0; i < s.n; ++i)
      if (s.clust[i] == k + 1 && seen++ > 0) s.clust[i] = 1;
    run(s, 30, 1e-8);
    EXPECT_LE(s.error, 1) << s.name;
    EXPECT_EQ(s.pro[k], 0.0) << s.name;
    EXPECT_EQ(s.sumtau[k], 1.0) << s.name;
    EXPECT_EQ(s.dof[k], 4.0) << s.name;
    for (int j = 0; j < s.p; ++j) EXPECT_EQ(s.mu[j + k * s.p], 0.0) << s.name;
    for (int e = 0; e < s.p * s.p; ++e) EXPECT_EQ(s.sigma[e + k * s.p * s.p], 0.0) << s.name;
    check_sums(s, s.name);
  }
}

// No observation labelled: the start-up E-step fails in its posterior
// computation (3), reported as 3 + 4; the sums are not computed.
TEST(TLabelledDriver, StartUpFailureIsOffsetByFour) {
  for (auto s : lstates()) {
    for (auto &c : s.clust) c = 0;
    run(s, 30, 1e-8);
    EXPECT_EQ(s.error, 7) << s.name;
    for (double v : s.locsum) EXPECT_EQ(v, -1.0) << s.name;
    EXPECT_EQ(s.lktrace[0], -9.0) << s.name;
  }
}

}  // namespace
