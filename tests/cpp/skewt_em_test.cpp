// Skew-t E-step, M-step and EM driver (estepmst_, mstepmst_, emmst_):
// sums and proportions, the weighted updates against their matrix form, the
// structures and the weight threshold, the driver's loop, exits and status
// codes, and a fit recovering the parameters of simulated data; the steps
// bit for bit against the per-observation reference (skewt_ref.hpp) and both
// drivers (emmst_, emmstda_) against their loops over the exported steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bits.hpp"
#include "skewt_fixtures.hpp"
#include "skewt_ref.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_skewt.h"


namespace {

using stfix::Model;
using stref::Vec;

// Everything an E-step or a fit writes.
struct State {
  // One array per output of the E-step or fit. Apart from pro, which the caller supplies because
  // the E-step reads it before replacing it, they start at values no successful call leaves there,
  // so a test can tell a written entry from an untouched one.
  Vec pro, tau, ew, dt, ewu, ewu2, sumtau, sumew, sumewu2, dofconst, lktrace;
  double loglik = -5.0;
  int err = -1;
  // The observation-level arrays hold n * g entries, with observation i of component k at i + k *
  // n; the sums hold one entry per component. The trace keeps at least one entry even for itmax =
  // 0, so a test can still check that the driver left it alone.
  State(const Model &m, Vec pro0, int itmax = 0)
      : pro(std::move(pro0)), tau(m.n * m.g, -7), ew(m.n * m.g, -7), dt(m.n * m.g, -7),
        ewu(m.n * m.g, -7), ewu2(m.n * m.g, -7), sumtau(m.g, -7), sumew(m.g, -7),
        sumewu2(m.g, -7), dofconst(m.g, -7), lktrace(itmax > 0 ? itmax : 1, -7) {}
};

// Runs one E-step with the parameters in m and the proportions in s, and overwrites s.pro on
// success. An empty flag list stands for a 1 in every component.
void estep(Model &m, State &s, std::vector<int> flag = {}) {
  if (flag.empty()) flag.assign(m.g, 1);
  estepmst_(m.x.data(), &m.n, &m.p, &m.g, s.pro.data(), m.mu.data(), m.sigma.data(),
            m.dof.data(), m.delta.data(), s.tau.data(), s.ew.data(), s.dt.data(),
            s.ewu.data(), s.ewu2.data(), s.sumtau.data(), s.sumew.data(),
            s.sumewu2.data(), s.dofconst.data(), &s.loglik, &s.err, flag.data());
}

// Updates the parameters inside m as well as s, so callers that need the start values later must
// pass a copy. The State must have been built with at least itmax trace entries.
void fit(Model &m, State &s, int covtype, int itmax, double eps) {
  emmst_(m.x.data(), &m.n, &m.p, &m.g, &covtype, s.pro.data(), m.mu.data(),
         m.sigma.data(), m.dof.data(), m.delta.data(), s.tau.data(), s.ew.data(),
         s.dt.data(), s.ewu.data(), s.ewu2.data(), s.sumtau.data(), s.sumew.data(),
         s.sumewu2.data(), s.dofconst.data(), &s.loglik, s.lktrace.data(), &s.err,
         &itmax, &eps);
}

// Compares the E-step with two independent routes: denmst3_ at the same parameters for the
// posteriors, and sums formed here from the arrays the E-step returned.
TEST(SkewtEStep, SumsProportionsAndPosteriors) {
  std::vector<Model> cs = {stfix::random_model("p2-g2", 61, 50, 2, 2, 1.0),
                           stfix::random_model("p3-g3", 62, 80, 3, 3, 2.0)};
  // one component far from every observation: weight below 2, proportion 0
  Model far = stfix::random_model("far-component", 63, 40, 2, 3, 0.5);
  // mu is stored p values per component, so with p = 2 the third component (k = 2) starts at index
  // 4 and its second coordinate is at index 5.
  far.mu[2 * 2] = 60.0;
  far.mu[2 * 2 + 1] = -60.0;
  cs.push_back(far);
  for (Model c : cs) {
    Vec pro(c.g, 1.0 / c.g);
    State s(c, pro);
    estep(c, s);
    ASSERT_EQ(0, s.err) << c.name;
    // posteriors and expectations are those of denmst3_
    State r(c, pro);
    // denmst3_ needs this array as an output, but the E-step has no counterpart to it, so it is
    // not compared.
    Vec el(c.n * c.g);
    std::vector<int> flag(c.g, 1);
    denmst3_(c.x.data(), &c.n, &c.p, &c.g, pro.data(), c.mu.data(), c.sigma.data(),
             c.dof.data(), c.delta.data(), r.tau.data(), r.ew.data(), r.dt.data(),
             r.ewu.data(), r.ewu2.data(), el.data(), &r.loglik, &r.err, flag.data());
    ASSERT_EQ(0, r.err) << c.name;
    // Exact equality is intended here and for the posteriors below: both calls must do the same
    // arithmetic, not merely agree to rounding.
    EXPECT_EQ(r.loglik, s.loglik) << c.name;
    for (size_t e = 0; e < s.tau.size(); ++e) {
      ASSERT_EQ(r.tau[e], s.tau[e]) << c.name << " " << e;
      ASSERT_EQ(r.ew[e], s.ew[e]) << c.name << " " << e;
    }
    for (int k = 0; k < c.g; ++k) {
      // The reference sums use long double, so their own rounding is small beside that of the
      // double sums under test. The tolerances grow with n because the rounding of a sum does too.
      long double st = 0, sw = 0, su = 0, sd = 0;
      for (int i = 0; i < c.n; ++i) {
        const size_t e = i + static_cast<size_t>(k) * c.n;
        st += s.tau[e];
        sw += (long double)s.tau[e] * s.ew[e];
        su += (long double)s.tau[e] * s.ewu2[e];
        sd += (long double)s.tau[e] * s.dt[e];
      }
      const std::string w = c.name + " k=" + std::to_string(k);
      EXPECT_NEAR((double)st, s.sumtau[k], 1e-12 * c.n) << w;
      EXPECT_NEAR((double)sw, s.sumew[k], 1e-12 * c.n) << w;
      EXPECT_NEAR((double)su, s.sumewu2[k], 1e-11 * c.n * (1 + std::fabs((double)su))) << w;
      EXPECT_NEAR((double)sd, s.dofconst[k], 1e-11 * c.n * (1 + std::fabs((double)sd))) << w;
      // The cut at 2 is strict. With n = 40, a component with summed weight 1.5 gets proportion 0
      // rather than 0.0375, while a weight of exactly 2 gives 0.05.
      EXPECT_EQ(s.sumtau[k] < 2.0 ? 0.0 : s.sumtau[k] / c.n, s.pro[k]) << w;
    }
  }
}

TEST(SkewtEStep, DroppedComponentGetsZeroProportion) {
  Model c = stfix::random_model("far-component", 63, 40, 2, 3, 0.5);
  c.mu[4] = 60.0;
  c.mu[5] = -60.0;
  State s(c, Vec(3, 1.0 / 3));
  estep(c, s);
  ASSERT_EQ(0, s.err);
  EXPECT_LT(s.sumtau[2], 2.0);
  EXPECT_EQ(0.0, s.pro[2]);
  EXPECT_GT(s.pro[0], 0.0);
}

// With both proportions zero no posterior can be formed. The E-step must then stop before its
// summing stage, which the untouched -7 entries show, and must leave the proportions as they came
// in.
TEST(SkewtEStep, PosteriorFailureIsThreeAndLeavesSums) {
  Model c = stfix::random_model("no-proportion", 64, 10, 2, 2, 1.0);
  State s(c, {0.0, 0.0});
  estep(c, s);
  EXPECT_EQ(3, s.err);
  EXPECT_EQ(0.0, s.pro[0]);
  EXPECT_EQ(0.0, s.pro[1]);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(-7.0, s.sumtau[k]);
    EXPECT_EQ(-7.0, s.sumew[k]);
    EXPECT_EQ(-7.0, s.sumewu2[k]);
    EXPECT_EQ(-7.0, s.dofconst[k]);
  }
}

// The scratch is requested before n = 0 can end the call, so the p x p size decides the status.
// The proportion stays at 0.25, which shows that the failure comes before any update.
TEST(SkewtEStep, ScratchFailureReportsNoMemory) {
  int n = 0, p = INT_MAX, g = 1, err = -1, flag = 1;
  double d[4] = {0, 0, 0, 0}, pro = 0.25, ll = -5;
  estepmst_(d, &n, &p, &g, &pro, d, d, d, d, d, d, d, d, d, d, d, d, d, &ll, &err, &flag);
  EXPECT_EQ(VELKORA_ENOMEM, err);
  EXPECT_EQ(0.25, pro);
}

// ---- M-step ----------------------------------------------------------

struct MCase {
  std::string name;
  int n, p, g;
  // Inputs of the M-step only. mu and delta are the values on entry, about which the residuals are
  // taken; the new values go into an MOut.
  Vec x, tau, ew, ewu, ewu2, sumtau, sumew, sumewu2, mu, delta;
};

// Builds M-step inputs without running an E-step, so the update formulas are tested apart from the
// densities. The fixed seed makes each case repeatable.
MCase random_mcase(const std::string &name, unsigned seed, int n, int p, int g) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud(0.05, 1.0);
  MCase m{name, n, p, g, Vec(n * p), Vec(n * g), Vec(n * g), Vec(n * g), Vec(n * g),
          Vec(g), Vec(g), Vec(g), Vec(p * g), Vec(p * g)};
  for (double &v : m.x) v = nd(rng);
  for (double &v : m.mu) v = nd(rng);
  for (double &v : m.delta) v = nd(rng);
  for (int i = 0; i < n; ++i) {
    double t = 0;
    // Draws positive weights and then scales them so that each observation's weights sum to 1 over
    // the components, as posteriors do. The summed weights therefore total n, which the pooled
    // check relies on.
    for (int k = 0; k < g; ++k) t += (m.tau[i + k * n] = ud(rng));
    for (int k = 0; k < g; ++k) m.tau[i + k * n] /= t;
  }
  for (size_t e = 0; e < m.ew.size(); ++e) {
    m.ew[e] = 2 * ud(rng);
    m.ewu[e] = ud(rng);
    // Keeps ew * ewu2 above ewu squared, as second moments require, so each observation adds a
    // positive semidefinite term to the scatter matrix. With ew = 0.5, ewu = 0.4 and a draw of
    // 0.1, ewu2 is 0.16 / 0.5 + 0.1 = 0.42, and 0.5 * 0.42 = 0.21 exceeds 0.16.
    m.ewu2[e] = m.ewu[e] * m.ewu[e] / m.ew[e] + ud(rng);
  }
  // mstepmst_ takes these sums as inputs, so they must agree with the arrays above unless a test
  // replaces them on purpose.
  for (int k = 0; k < g; ++k) {
    double st = 0, sw = 0, su = 0;
    for (int i = 0; i < n; ++i) {
      st += m.tau[i + k * n];
      sw += m.tau[i + k * n] * m.ew[i + k * n];
      su += m.tau[i + k * n] * m.ewu2[i + k * n];
    }
    m.sumtau[k] = st;
    m.sumew[k] = sw;
    m.sumewu2[k] = su;
  }
  return m;
}

struct MOut {
  Vec mu, sigma, delta;
};

// Takes the case by value because the interface wants writable pointers. The copies of mu and
// delta in the result serve as input and output at once: the routine reads the entry values there
// and replaces them. sigma_fill sets what the output matrix holds beforehand.
MOut mstep(MCase c, int covtype, double sigma_fill = 0.0) {
  MOut o{c.mu, Vec(c.p * c.p * c.g, sigma_fill), c.delta};
  mstepmst_(c.x.data(), &c.n, &c.p, &c.g, &covtype, c.tau.data(), c.ew.data(),
            c.ewu.data(), c.ewu2.data(), c.sumtau.data(), c.sumew.data(),
            c.sumewu2.data(), o.mu.data(), o.sigma.data(), o.delta.data());
  return o;
}

// The M-step in matrix form: Sigma_k = sum_i tau (ew r r' - ewu (r d' + d r')
// + ewu2 d d') / sumtau, mu_k = sum tau (ew x - ewu d) / sumew,
// delta_k = sum tau ewu r / sumewu2, r = x - mu_entry.
MOut mstep_ref(const MCase &c) {
  const int n = c.n, p = c.p;
  MOut o{Vec(p * c.g), Vec(p * p * c.g), Vec(p * c.g)};
  for (int k = 0; k < c.g; ++k) {
    // Accumulates in long double, and keeps S, M and D separate from the output so that all three
    // updates use the entry values of mu and delta, not ones already replaced.
    std::vector<long double> S(p * p, 0), M(p, 0), D(p, 0);
    const double *mu = &c.mu[k * p], *dl = &c.delta[k * p];
    for (int i = 0; i < n; ++i) {
      const size_t e = i + static_cast<size_t>(k) * n;
      for (int a = 0; a < p; ++a) {
        const double ra = c.x[i + a * n] - mu[a];
        for (int b = 0; b < p; ++b) {
          const double rb = c.x[i + b * n] - mu[b];
          S[a + b * p] += (long double)c.tau[e] *
                          (c.ew[e] * ra * rb - c.ewu[e] * (ra * dl[b] + dl[a] * rb) +
                           c.ewu2[e] * dl[a] * dl[b]);
        }
        // The location sum uses the raw observation and the entry skewness, while the skewness sum
        // on the next line uses the residual from the entry location. Swapping in a new mu or
        // delta for either would give a different update.
        M[a] += (long double)c.tau[e] * (c.ew[e] * c.x[i + a * n] - c.ewu[e] * dl[a]);
        D[a] += (long double)c.tau[e] * c.ewu[e] * ra;
      }
    }
    // Tests the supplied sum, not one recomputed from tau, so a test can set the weight by hand
    // and the reference follows it.
    const bool empty = c.sumtau[k] < 2.0;
    for (int a = 0; a < p; ++a) {
      for (int b = 0; b < p; ++b)
        o.sigma[a + b * p + k * p * p] = empty ? 0.0 : (double)(S[a + b * p] / c.sumtau[k]);
      o.mu[a + k * p] = empty ? 0.0 : (double)(M[a] / c.sumew[k]);
      o.delta[a + k * p] = empty ? 0.0 : (double)(D[a] / c.sumewu2[k]);
    }
  }
  return o;
}

TEST(SkewtMStep, UnrestrictedUpdateMatchesMatrixForm) {
  std::vector<MCase> cs = {random_mcase("p1-g1", 71, 30, 1, 1),
                           random_mcase("p2-g2", 72, 50, 2, 2),
                           random_mcase("p4-g3", 73, 90, 4, 3)};
  for (const MCase &c : cs) {
    MOut o = mstep(c, 3), r = mstep_ref(c);
    // NaN spreads through arithmetic and compares unequal to itself, so if any old entry entered
    // the result the exact comparison below would fail.
    MOut o_nan = mstep(c, 3, std::nan(""));  // input sigma is never read
    for (size_t e = 0; e < o.sigma.size(); ++e) {
      EXPECT_NEAR(r.sigma[e], o.sigma[e], 1e-12 * (1 + std::fabs(r.sigma[e]))) << c.name << " " << e;
      EXPECT_EQ(o.sigma[e], o_nan.sigma[e]) << c.name << " " << e;
    }
    for (int k = 0; k < c.g; ++k)
      for (int a = 0; a < c.p; ++a)
        for (int b = 0; b < a; ++b)
          EXPECT_EQ(o.sigma[a + b * c.p + k * c.p * c.p], o.sigma[b + a * c.p + k * c.p * c.p])
              << c.name << " symmetric";
    for (size_t e = 0; e < o.mu.size(); ++e) {
      EXPECT_NEAR(r.mu[e], o.mu[e], 1e-12 * (1 + std::fabs(r.mu[e]))) << c.name << " " << e;
      EXPECT_NEAR(r.delta[e], o.delta[e], 1e-12 * (1 + std::fabs(r.delta[e]))) << c.name << " " << e;
    }
  }
}

// Uses the unrestricted result as the baseline and derives from it what each structure should
// give, so the structure step is checked apart from the scatter sums.
TEST(SkewtMStep, StructuresAreImposedBetweenScaleAndLocation) {
  MCase c = random_mcase("p3-g2", 74, 60, 3, 2);
  const int p = 3, pp = 9;
  MOut full = mstep(c, 3);
  // covtype 1: the pooled matrix sum_k sumtau_k Sigma_k / n for every component
  MOut pooled = mstep(c, 1);
  for (int k = 0; k < 2; ++k)
    for (int e = 0; e < pp; ++e) {
      // The weights total n, so this is a weighted mean. With weights 20 and 40 and entries 3 and
      // 6, it is (60 + 240) / 60 = 5, and both components must receive it.
      const double ref = (c.sumtau[0] * full.sigma[e] + c.sumtau[1] * full.sigma[e + pp]) / c.n;
      EXPECT_NEAR(ref, pooled.sigma[e + k * pp], 1e-13) << "covtype 1 k=" << k << " e=" << e;
    }
  // covtype 4: diagonal kept bit for bit
  MOut diag = mstep(c, 4);
  for (int k = 0; k < 2; ++k)
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b)
        EXPECT_EQ(a == b ? full.sigma[a + b * p + k * pp] : 0.0, diag.sigma[a + b * p + k * pp])
            << "covtype 4 k=" << k;
  // locations and skewness do not depend on the structure
  for (int ct : {1, 2, 4, 5}) {
    MOut o = mstep(c, ct);
    // Exact equality holds only if the structure is imposed without feeding back into mu or delta,
    // both of which come from the entry values and the weighted sums.
    for (size_t e = 0; e < o.mu.size(); ++e) {
      EXPECT_EQ(full.mu[e], o.mu[e]) << "covtype " << ct;
      EXPECT_EQ(full.delta[e], o.delta[e]) << "covtype " << ct;
    }
  }
}

TEST(SkewtMStep, WeightThresholdIsStrictAtTwo) {
  MCase c = random_mcase("threshold", 75, 12, 2, 3);
  // Replaces the true sums, so they no longer match tau. The scale matrix divides by these values,
  // while mu and delta divide by sumew and sumewu2; here sumtau only decides whether those two are
  // updated or set to zero.
  c.sumtau = {1.999, 2.0, 5.0};
  // In the checks below, index a is component 0 with weight 1.999, and a + 2 is component 1 with
  // weight exactly 2. For the 2 x 2 matrices the second component starts at offset 4.
  MOut o = mstep(c, 3), r = mstep_ref(c);
  for (int a = 0; a < 2; ++a) {
    EXPECT_EQ(0.0, o.mu[a]);
    EXPECT_EQ(0.0, o.delta[a]);
    EXPECT_NE(0.0, o.mu[a + 2]) << "sumtau exactly 2 is enough weight";
    EXPECT_NEAR(r.mu[a + 2], o.mu[a + 2], 1e-12);
  }
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(0.0, o.sigma[e]);
    EXPECT_NEAR(r.sigma[e + 4], o.sigma[e + 4], 1e-12);
  }
}

// ---- driver -------------------------------------------------------------

// Two well separated skew-t components in two dimensions.
Model two_groups(unsigned seed, int n, std::vector<int> &lab) {
  // Each matrix is stored as four consecutive values, so the first component has unit variances
  // and covariance 0.3. The skewness vectors point in different directions, which lets the
  // recovery test check signs.
  Vec pro = {0.4, 0.6};
  Vec mu = {0.0, 0.0, 8.0, 6.0};
  Vec sigma = {1.0, 0.3, 0.3, 1.0, 1.5, -0.4, -0.4, 0.8};
  Vec dof = {5.0, 8.0};
  Vec delta = {2.0, -1.0, -1.5, 1.5};
  return stfix::simulate("two-groups", seed, n, 2, 2, pro, mu, sigma, dof, delta, lab);
}

// Crude start: group means and covariances of the labels, no skewness.
void start_from_labels(Model &m, const std::vector<int> &lab, Vec &pro) {
  // Overwrites every parameter in m and keeps only the data. Labels must run from 1 to g and each
  // must occur, since the means and covariances divide by the group size.
  const int n = m.n, p = m.p;
  pro.assign(m.g, 0.0);
  std::fill(m.mu.begin(), m.mu.end(), 0.0);
  std::fill(m.sigma.begin(), m.sigma.end(), 0.0);
  std::fill(m.delta.begin(), m.delta.end(), 0.0);
  std::fill(m.dof.begin(), m.dof.end(), 10.0);
  for (int i = 0; i < n; ++i) {
    // pro[k] * n recovers the group size later. With labels 1, 1, 2, 1 the first proportion
    // reaches 0.75, and 0.75 * 4 = 3 observations.
    pro[lab[i] - 1] += 1.0 / n;
    for (int a = 0; a < p; ++a) m.mu[a + (lab[i] - 1) * p] += m.x[i + a * n];
  }
  for (int k = 0; k < m.g; ++k)
    for (int a = 0; a < p; ++a) m.mu[a + k * p] /= pro[k] * n;
  // Needs a second pass because the residuals use the finished means. The divisor is the group
  // size itself, not one less.
  for (int i = 0; i < n; ++i) {
    const int k = lab[i] - 1;
    for (int a = 0; a < p; ++a)
      for (int b = 0; b < p; ++b)
        m.sigma[a + b * p + k * p * p] += (m.x[i + a * n] - m.mu[a + k * p]) *
                                           (m.x[i + b * n] - m.mu[b + k * p]) / (pro[k] * n);
  }
}

// Component mean mu + delta E[|U0| / sqrt(W)], better determined by data
// than location and skewness apart.
double comp_mean(const Model &m, int k, int a) {
  // The expectation exists only for more than one degree of freedom. With nu = 5 the factor c is
  // about 0.949, so location 0 and skewness 2 give a mean near 1.898.
  const double nu = m.dof[k];
  // Works with the difference of log-gammas because the gamma function itself overflows for large
  // arguments even though the ratio stays moderate.
  const double c = std::sqrt(nu / 3.14159265358979323846) * std::exp(std::lgamma((nu - 1) / 2) - std::lgamma(nu / 2));
  return m.mu[a + k * m.p] + m.delta[a + k * m.p] * c;
}

TEST(SkewtEM, RecoversSimulatedParameters) {
  std::vector<int> lab;
  Model truth = two_groups(81, 1500, lab);
  Model m = truth;
  Vec pro;
  start_from_labels(m, lab, pro);
  // Keeps the group shares actually drawn. The fitted proportions are compared with these rather
  // than with 0.4 and 0.6, which removes the sampling variation of the labels from the check.
  const Vec sample_pro = pro;
  State s(m, pro, 1000);
  fit(m, s, 3, 1000, 1e-8);
  ASSERT_EQ(0, s.err);
  // The driver clears the whole trace before it starts, so the first zero entry marks the end of
  // the iterations that ran.
  int iters = 0;
  while (iters < 1000 && s.lktrace[iters] != 0.0) ++iters;
  EXPECT_GE(iters, 20);
  for (int i = iters; i < 1000; ++i) ASSERT_EQ(0.0, s.lktrace[i]) << i;
  // The reported log-likelihood belongs to the last E-step. The M-step that follows moves the
  // parameters once more, so it is not re-evaluated at the returned values.
  EXPECT_EQ(s.lktrace[iters - 1], s.loglik);
  // An EM iteration should not lower the log-likelihood. The relative slack of 1e-6 leaves room
  // for rounding and for updates that are not exact maximisations.
  for (int i = 1; i < iters; ++i)
    EXPECT_GE(s.lktrace[i], s.lktrace[i - 1] - 1e-6 * std::fabs(s.lktrace[i])) << i;
  // the fit is at least as likely as the parameters the data came from
  Model t = truth;
  State st(t, {0.4, 0.6});
  estep(t, st);
  ASSERT_EQ(0, st.err);
  EXPECT_GT(s.loglik, st.loglik);
  EXPECT_NEAR(sample_pro[0], s.pro[0], 0.02);
  for (int k = 0; k < 2; ++k)
    for (int a = 0; a < 2; ++a) {
      const int e = a + 2 * k;
      // Location and skewness can trade off against each other in a finite sample, so only the
      // direction of the skewness is tested directly; the tighter check is on the component mean.
      EXPECT_EQ(truth.delta[e] > 0, m.delta[e] > 0) << "delta sign " << e;
      EXPECT_NEAR(comp_mean(truth, k, a), comp_mean(m, k, a), 0.15) << "mean " << e;
    }
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(m.dof[k], 2.5) << k;
    EXPECT_LT(m.dof[k], 30.0) << k;
  }
}

TEST(SkewtEM, LightTailedDataDriveDegreesOfFreedomToTheUpperEnd) {
  // Uniform data have lighter tails than any t: from a large start the
  // update of the degrees of freedom wants to grow and stops at the upper
  // end of the search, 200.
  const int n = 1000;
  // The starting variance 0.3 is close to the 1/3 of a uniform variable on (-1, 1), so the first
  // E-step already sees a suitable scale. The start of 1000 lies above the search range.
  Model m{"uniform", n, 2, 1, Vec(n * 2), {0.1, -0.1}, {0.3, 0.0, 0.0, 0.3}, {1000.0}, {0.0, 0.0}};
  std::mt19937_64 rng(82);
  std::uniform_real_distribution<double> ud(-1.0, 1.0);
  for (double &v : m.x) v = ud(rng);
  State s(m, {1.0}, 1);
  fit(m, s, 3, 1, 1e-10);
  // One iteration ends at the limit, hence status 1. The update must return the end point exactly,
  // which is why the next check allows no tolerance.
  ASSERT_EQ(1, s.err);
  EXPECT_EQ(200.0, m.dof[0]);
}

TEST(SkewtEM, IterationLimitAndTrace) {
  std::vector<int> lab;
  Model base = two_groups(83, 300, lab);
  for (int itmax : {1, 5, 20}) {
    Model m = base;
    Vec pro;
    start_from_labels(m, lab, pro);
    // Three spare entries sit past the limit. They must keep their -7, which shows that the driver
    // clears and writes itmax entries and no more.
    State s(m, pro, itmax + 3);
    fit(m, s, 3, itmax, 1e-1);  // a loose tolerance would hold early
    EXPECT_EQ(1, s.err) << "itmax " << itmax;
    for (int i = 0; i < itmax; ++i) EXPECT_NE(0.0, s.lktrace[i]) << "itmax " << itmax << " i=" << i;
    for (int i = itmax; i < itmax + 3; ++i) EXPECT_EQ(-7.0, s.lktrace[i]) << "beyond itmax";
    EXPECT_EQ(s.lktrace[itmax - 1], s.loglik);
  }
  {
    // the first test of the rule comes after iteration 20
    Model m = base;
    Vec pro;
    start_from_labels(m, lab, pro);
    State s(m, pro, 100);
    // With a tolerance this loose the rule holds as soon as it is tested, so the run has exactly
    // 20 iterations: entry 19 is filled and entry 20 still holds the zero from the initial
    // clearing.
    fit(m, s, 3, 100, 1e-1);
    EXPECT_EQ(0, s.err);
    EXPECT_NE(0.0, s.lktrace[19]);
    EXPECT_EQ(0.0, s.lktrace[20]);
  }
}

// Repeats by hand the E-step and M-step that the driver performs and requires identical results.
// This fixes their order, and shows that the M-step works from the parameters the E-step used.
TEST(SkewtEM, OneIterationIsEStepMStepAndDofUpdate) {
  std::vector<int> lab;
  Model m = two_groups(84, 200, lab);
  Vec pro;
  start_from_labels(m, lab, pro);
  // Two copies of the same start: a goes through the driver and b through the separate steps, so
  // neither run sees the other's updates.
  Model a = m, b = m;
  State sa(a, pro, 1), sb(b, pro, 1);
  fit(a, sa, 2, 1, 1e-8);
  ASSERT_EQ(1, sa.err);
  estep(b, sb, {1, 1});
  ASSERT_EQ(0, sb.err);
  int covtype = 2;
  mstepmst_(b.x.data(), &b.n, &b.p, &b.g, &covtype, sb.tau.data(), sb.ew.data(),
            sb.ewu.data(), sb.ewu2.data(), sb.sumtau.data(), sb.sumew.data(),
            sb.sumewu2.data(), b.mu.data(), b.sigma.data(), b.delta.data());
  for (size_t e = 0; e < a.mu.size(); ++e) {
    EXPECT_EQ(b.mu[e], a.mu[e]);
    EXPECT_EQ(b.delta[e], a.delta[e]);
  }
  for (size_t e = 0; e < a.sigma.size(); ++e) EXPECT_EQ(b.sigma[e], a.sigma[e]);
  for (size_t e = 0; e < sa.dt.size(); ++e) EXPECT_EQ(sb.dt[e], sa.dt[e]) << "dofflag 1";
  for (int k = 0; k < 2; ++k) {
    // The manual sequence leaves out the degrees-of-freedom update, so b cannot serve as reference
    // here. The checks require that the value moved from its start of 10 and lies above 2.0001 and
    // at most 200.
    EXPECT_NE(10.0, a.dof[k]) << "degrees of freedom updated";
    EXPECT_GT(a.dof[k], 2.0001);
    EXPECT_LE(a.dof[k], 200.0);
  }
  // The first trace entry is the log-likelihood at the starting parameters, recorded before the
  // M-step changes them.
  EXPECT_EQ(sb.loglik, sa.lktrace[0]);
}

TEST(SkewtEM, NoIterationAndFailureCodes) {
  std::vector<int> lab;
  Model base = two_groups(85, 100, lab);
  {
    Model m = base;
    State s(m, {0.5, 0.5}, 0);
    // A status that is neither success nor the usual preset shows that the driver clears it even
    // when no iteration is asked for.
    s.err = 7;
    fit(m, s, 3, 0, 1e-6);
    EXPECT_EQ(0, s.err);
    EXPECT_EQ(-7.0, s.lktrace[0]);
    EXPECT_EQ(-5.0, s.loglik);
    EXPECT_EQ(base.mu, m.mu);
    EXPECT_EQ(-7.0, s.tau[0]);
  }
  {
    // every proportion 0: the first E-step fails in its posterior step
    Model m = base;
    // The E-step's status 3 comes back as 13, because the driver adds 10. The trace has been
    // cleared but not filled, and the unchanged parameters show that the M-step did not run.
    State s(m, {0.0, 0.0}, 4);
    fit(m, s, 3, 4, 1e-6);
    EXPECT_EQ(13, s.err);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0.0, s.lktrace[i]);
    EXPECT_EQ(base.mu, m.mu);
    EXPECT_EQ(base.sigma, m.sigma);
    EXPECT_EQ(base.dof, m.dof);
  }
  {
    // The same n and p give a memory status in estepmst_, but the driver looks at the counts first
    // and returns 0 before it asks for scratch.
    int n = 0, p = INT_MAX, g = 1, covtype = 3, itmax = 3, err = -1;
    double d[4] = {0, 0, 0, 0}, tr[3] = {-7, -7, -7}, ll = -5, eps = 1e-6;
    emmst_(d, &n, &p, &g, &covtype, d, d, d, d, d, d, d, d, d, d, d, d, d, d, &ll, tr,
           &err, &itmax, &eps);
    // n = 0 is a bad count: not reported, nothing written (scratch failures
    // are covered by the fault-injection tests)
    EXPECT_EQ(0, err);
    EXPECT_EQ(-7.0, tr[0]);
    EXPECT_EQ(-5.0, ll);
  }
}


}  // namespace

// ---- bit for bit against the per-observation reference (skewt_ref.hpp) ----
namespace stref {
namespace {

using vkbits::Nan;

TEST(SkewtEStep, BitForBitAgainstTheReference) {
  for (const Model &c : finite_models()) {
    Terms mo;
    ASSERT_EQ(0, stref::density(c, mo, false)) << c.name;
    // Equal proportions here must match the start used by the one-argument estep below, or the
    // posteriors would differ in every bit.
    Vec pro(c.g, 1.0 / c.g);
    double ll = 0.0;
    int n = c.n, g = c.g, err = -1;
    // Replaces the log-densities in mo.ld by posteriors in place. From here on mo.ld holds the
    // weights, which is why the sums below multiply by it.
    gettau_(mo.ld.data(), pro.data(), &ll, &n, &g, &err);
    ASSERT_EQ(0, err) << c.name;
    Vec st(g), sw(g), su(g), sd(g), np(g);
    for (int k = 0; k < g; ++k) {
      // Plain double and ascending observation order are part of the reference: a wider type or
      // another order of addition could round differently and change the last bits.
      double a = 0, b = 0, e = 0, f = 0;
      for (int i = 0; i < n; ++i) {
        const int at = i + k * n;
        a = a + mo.ld[at];
        b = b + mo.ld[at] * mo.ew[at];
        e = e + mo.ld[at] * mo.ewu2[at];
        f = f + mo.ld[at] * mo.dt[at];
      }
      st[k] = a; sw[k] = b; su[k] = e; sd[k] = f;
      np[k] = a < 2.0 ? 0.0 : a / n;
    }
    Stepped s = estep(c);
    vkbits::expect_bits(mo.ld, s.tau, c.name + " tau", Nan::Any);
    vkbits::expect_bits(st, s.sumtau, c.name + " sumtau", Nan::Any);
    vkbits::expect_bits(sw, s.sumew, c.name + " sumeweight", Nan::Any);
    vkbits::expect_bits(su, s.sumewu2, c.name + " sumeweightu2", Nan::Any);
    vkbits::expect_bits(sd, s.dofconst, c.name + " dofconst", Nan::Any);
    vkbits::expect_bits(np, s.pro, c.name + " pro", Nan::Any);
    EXPECT_TRUE(vkbits::same_bits(ll, s.loglik, Nan::Any)) << c.name;
  }
}

TEST(SkewtMStep, BitForBitAgainstTheReference) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    // The unmodified E-step result comes first; the variants change only the summed weights, to
    // reach both sides of the threshold.
    std::vector<std::pair<std::string, Stepped>> variants{{"", s}};
    if (c.g >= 2) {
      Stepped t = s;
      t.sumtau[0] = 2.0;
      // A NaN weight is not below 2, so the component counts as populated and NaN reaches its
      // scale matrix. A test written the other way round, as not at least 2, would wrongly give
      // zeros.
      t.sumtau[1] = std::numeric_limits<double>::quiet_NaN();
      variants.push_back({" (weights 2 and NaN)", t});
      Stepped u = s;
      u.sumtau[1] = 1.75;
      variants.push_back({" (weight 1.75)", u});
    }
    const int p = c.p, g = c.g;
    for (auto &vs : variants) {
      const Stepped &w = vs.second;
      const std::string name = c.name + vs.first;
      Vec sig(p * p * g), mu(p * g), del(p * g);
      for (int k = 0; k < g; ++k) {
        for (int b = 0; b < p; ++b)
          for (int a = 0; a <= b; ++a) {
            // Computes the upper triangle only and copies it across, so both halves carry
            // identical bits. Dividing by the weight comes last, after the whole sum.
            const double v = w.sumtau[k] < 2.0 ? 0.0 : scat(c, w, k, a, b) / w.sumtau[k];
            sig[a + b * p + k * p * p] = sig[b + a * p + k * p * p] = v;
          }
        for (int j = 0; j < p; ++j) {
          double M, D;
          loc(c, w, k, j, M, D);
          mu[j + k * p] = w.sumtau[k] < 2.0 ? 0.0 : M / w.sumew[k];
          del[j + k * p] = w.sumtau[k] < 2.0 ? 0.0 : D / w.sumewu2[k];
        }
      }
      // mstepmst_ overwrites mu and delta in this copy. The reference above read the entry values
      // from c, which stays unchanged.
      Model m = c;
      Stepped z = w;
      int cov = 3;
      // Starts the output at a nonzero value, so an entry the routine failed to set or added onto
      // would show up.
      Vec gs(p * p * g, 4.0);
      mstepmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, z.tau.data(), z.ew.data(),
                z.ewu.data(), z.ewu2.data(), z.sumtau.data(), z.sumew.data(),
                z.sumewu2.data(), m.mu.data(), gs.data(), m.delta.data());
      vkbits::expect_bits(sig, gs, name + " sigma", Nan::Any);
      vkbits::expect_bits(mu, m.mu, name + " mu", Nan::Any);
      vkbits::expect_bits(del, m.delta, name + " delta", Nan::Any);
    }
  }
}

// The drivers against their loops written out over the exported steps.
struct Fit {
  // Holds every array either driver writes. The three arrays ls, ss and sc are used by the
  // labelled driver only; in an unlabelled run they keep their start value on both sides.
  Vec pro, mu, sigma, dof, delta, tau, ew, dt, ewu, ewu2, sumtau, sumew,
      sumewu2, dofconst, ls, ss, sc, trace;
  double loglik;
  int error;
};

Fit start_fit(const Model &c, int itmax) {
  const int ng = c.n * c.g, pg = c.p * c.g, g = c.g;
  // The values are matched to the fields by position, so a reordering of Fit must be repeated
  // here. The outputs, trace, log-likelihood and status start at distinct negative values, so
  // entries left alone compare equal only if both sides leave them alone.
  return Fit{Vec(g, 1.0 / g), c.mu, c.sigma, c.dof, c.delta, Vec(ng, -1),
             Vec(ng, -1), Vec(ng, -1), Vec(ng, -1), Vec(ng, -1), Vec(g, -1),
             Vec(g, -1), Vec(g, -1), Vec(g, -1), Vec(pg, -1), Vec(pg, -1),
             Vec(pg * c.p, -1), Vec(itmax > 0 ? itmax : 1, -9.0), -4.0, -3};
}

void same_fit(const Fit &a, const Fit &b, const std::string &nm) {
  EXPECT_EQ(a.error, b.error) << nm;
  EXPECT_TRUE(vkbits::same_bits(a.loglik, b.loglik, Nan::Any)) << nm;
  // Pairs each name with pointers to both versions, so no array is copied and a mismatch is
  // reported under its own name.
  const std::vector<std::pair<const char *, std::pair<const Vec *, const Vec *>>> all{
      {"pro", {&a.pro, &b.pro}}, {"mu", {&a.mu, &b.mu}},
      {"sigma", {&a.sigma, &b.sigma}}, {"dof", {&a.dof, &b.dof}},
      {"delta", {&a.delta, &b.delta}}, {"tau", {&a.tau, &b.tau}},
      {"eweight", {&a.ew, &b.ew}}, {"dofterm", {&a.dt, &b.dt}},
      {"eweightu", {&a.ewu, &b.ewu}}, {"eweightu2", {&a.ewu2, &b.ewu2}},
      {"sumtau", {&a.sumtau, &b.sumtau}}, {"sumeweight", {&a.sumew, &b.sumew}},
      {"sumeweightu2", {&a.sumewu2, &b.sumewu2}},
      {"dofconst", {&a.dofconst, &b.dofconst}}, {"locsum", {&a.ls, &b.ls}},
      {"skewsum", {&a.ss, &b.ss}}, {"scatsum", {&a.sc, &b.sc}},
      {"lktrace", {&a.trace, &b.trace}}};
  for (auto &e : all) vkbits::expect_bits(*e.second.first, *e.second.second, nm + " " + e.first, Nan::Any);
}

// Takes the data and counts from m but all parameters from w. A null clust selects the unlabelled
// E-step; the cast is there because the labelled interface takes a non-const pointer.
void estep_into(Model &m, Fit &w, int *flag, const int *clust, int *st) {
  if (clust)
    estepmstda_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
                w.sigma.data(), w.dof.data(), w.delta.data(), w.tau.data(),
                w.ew.data(), w.dt.data(), w.ewu.data(), w.ewu2.data(),
                w.sumtau.data(), w.sumew.data(), w.sumewu2.data(),
                w.dofconst.data(), &w.loglik, const_cast<int *>(clust), st, flag);
  else
    estepmst_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
              w.sigma.data(), w.dof.data(), w.delta.data(), w.tau.data(),
              w.ew.data(), w.dt.data(), w.ewu.data(), w.ewu2.data(),
              w.sumtau.data(), w.sumew.data(), w.sumewu2.data(),
              w.dofconst.data(), &w.loglik, st, flag);
}

void mstep_into(Model &m, Fit &w, int cov, double upper) {
  mstepmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(), w.ew.data(),
            w.ewu.data(), w.ewu2.data(), w.sumtau.data(), w.sumew.data(),
            w.sumewu2.data(), w.mu.data(), w.sigma.data(), w.delta.data());
  // Uses sumtau and dofconst from the preceding E-step, so that step must have run at the current
  // parameters. upper caps the search: 200 in the unlabelled loop and 50 in the labelled one.
  getdof_(&m.n, &m.g, w.sumtau.data(), w.dofconst.data(), w.dof.data(), &upper);
}

TEST(SkewtEM, BothDriversFollowTheirLoops) {
  std::set<int> seen;  // statuses reached (labelled fit: 100 + status)
  // The second model loses its components along the way, so that some
  // E-step fails (status 13, or 3 in the labelled fit) after a few iterations.
  for (const Model &base : {random_model("p2g2", 41, 120, 2, 2, 1.0),
                            random_model("p1g2 n=2", 42, 2, 1, 2, 1.0)}) {
  std::vector<int> clust(base.n);
  // Splits on the sign of the first variable, which occupies the first n entries of x.
  for (int i = 0; i < base.n; ++i) clust[i] = base.x[i] > 0 ? 1 : 2;
  if (base.n > 5) clust[5] = 7;  // in no component
  if (base.n == 2) clust = {1, 2};  // two singletons: the start-up fails
  std::vector<int> ones(base.g, 1);
  // The limits fall around the first convergence test: none at all, well before it, exactly 20,
  // one beyond, and enough room for the rule to decide.
  for (int itmax : {0, 1, 7, 20, 21, 45}) {
    for (double eps : {1e-2, 1e-9}) {
      const std::string nm = base.name + " itmax " + std::to_string(itmax) +
                             " eps " + std::to_string(eps);
      Model m = base;
      int cov = 4, it = itmax;
      double e = eps;
      Fit got = start_fit(m, itmax), want = start_fit(m, itmax);
      emmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, got.pro.data(), got.mu.data(),
             got.sigma.data(), got.dof.data(), got.delta.data(), got.tau.data(),
             got.ew.data(), got.dt.data(), got.ewu.data(), got.ewu2.data(),
             got.sumtau.data(), got.sumew.data(), got.sumewu2.data(),
             got.dofconst.data(), &got.loglik, got.trace.data(), &got.error,
             &it, &e);
      {
        Fit &w = want;
        // With itmax = 0 nothing is cleared, so the trace keeps its start value; the status is
        // still set to 0.
        for (int i = 0; i < itmax; ++i) w.trace[i] = 0.0;
        w.error = 0;
        for (int j = 0; itmax > 0; ++j) {
          int st = -1;
          estep_into(m, w, ones.data(), nullptr, &st);
          // Leaves before the trace entry is written and before the M-step, so the parameters are
          // those of the last completed iteration.
          if (st != 0) { w.error = st + 10; break; }
          w.trace[j] = w.loglik;
          mstep_into(m, w, cov, 200.0);
          // The limit is checked before the convergence rule, so a run that reaches both in the
          // same iteration reports 1. With itmax = 20 the rule is therefore not consulted.
          if (j == itmax - 1) { w.error = 1; break; }
          // The first test is at j = 19, after 20 iterations, so j - 10 is at least 9 and the
          // trace index stays valid.
          if (j >= std::min(19, itmax - 1)) {
            const double *l = w.trace.data();
            // Both the change over ten iterations and the last change must be small relative to
            // the earlier value. With eps = 0.01 and values -504, -500.5 and -500, the bounds 5.04
            // and 5.005 exceed the changes 4 and 0.5, so the loop stops; from -510 the change of
            // 10 exceeds 5.1 and it goes on.
            if (std::fabs(l[j - 10] * eps) > std::fabs(l[j - 10] - l[j]) &&
                std::fabs(eps * l[j - 1]) > std::fabs(l[j - 1] - l[j]))
              break;
          }
        }
      }
      same_fit(want, got, nm + " emmst_");
      seen.insert(want.error);

      Fit gd = start_fit(m, itmax), wd = start_fit(m, itmax);
      emmstda_(m.x.data(), &m.n, &m.p, &m.g, &cov, gd.pro.data(), gd.mu.data(),
               gd.sigma.data(), gd.dof.data(), gd.delta.data(), gd.tau.data(),
               gd.ew.data(), gd.dt.data(), gd.ewu.data(), gd.ewu2.data(),
               gd.sumtau.data(), gd.sumew.data(), gd.sumewu2.data(),
               gd.dofconst.data(), gd.ls.data(), gd.ss.data(), gd.sc.data(),
               &gd.loglik, gd.trace.data(), clust.data(), &it, &e, &gd.error);
      {
        Fit &w = wd;
        w.error = 0;
        // Unlike the unlabelled loop, this one resets the log-likelihood before the start-up, so a
        // failed start does not leave the caller's old value.
        w.loglik = 0.0;
        int niter = 20;
        initmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.pro.data(), w.mu.data(),
                 w.sigma.data(), w.dof.data(), w.delta.data(), w.tau.data(),
                 w.ew.data(), w.dt.data(), w.ewu.data(), w.ewu2.data(),
                 w.sumtau.data(), w.sumew.data(), w.sumewu2.data(),
                 w.dofconst.data(), w.ls.data(), w.ss.data(), w.sc.data(),
                 &w.loglik, clust.data(), &w.error, &niter);
        // Records whether the closing sums may be formed. A failed start-up or E-step turns it
        // off, and ls, ss and sc then stay as the start-up left them.
        bool sums = w.error == 0;
        // Start-up failures are shifted by 4, so status 3 there becomes 7 and appears as 107 in
        // the set of statuses seen.
        if (!sums) w.error = w.error + 4;
        if (sums && itmax > 0) {
          for (int j = 0; j < itmax; ++j) w.trace[j] = 0.0;
          for (int j = 1; j <= itmax; ++j) {
            int st = -1;
            estep_into(m, w, ones.data(), clust.data(), &st);
            // The labelled driver passes the E-step's status on without adding 10.
            if (st != 0) { w.error = st; sums = false; break; }
            w.trace[j - 1] = w.loglik;
            mstep_into(m, w, cov, 50.0);
            // Sets the status without leaving, so the rule below may still be evaluated in the
            // last iteration, but the result stays 1 either way.
            if (j >= itmax) w.error = 1;
            // j counts from 1 here, so the first test comes at iteration 21, one later than in the
            // unlabelled loop. It then compares trace entries 10 and 19 with entry 20.
            if (j > std::min(itmax, 20)) {
              const double a = w.trace[j - 11], cc = w.trace[j - 2], b = w.trace[j - 1];
              if (std::fabs(a) * eps > std::fabs(a - b) &&
                  std::fabs(cc) * eps > std::fabs(cc - b))
                break;
            }
          }
        }
        // Runs after the last M-step, so the sums combine the final posteriors with the updated mu
        // and delta. It also runs for itmax = 0 when the start-up succeeded.
        if (sums)
          scaestepmst_(m.x.data(), &m.n, &m.p, &m.g, w.tau.data(), w.ew.data(),
                       w.ewu.data(), w.ewu2.data(), w.mu.data(), w.delta.data(),
                       w.ls.data(), w.ss.data(), w.sc.data());
      }
      same_fit(wd, gd, nm + " emmstda_");
      // The offset of 100 keeps the labelled statuses apart from the unlabelled ones, so the final
      // check can demand each exit of each driver separately.
      seen.insert(100 + wd.error);
    }
  }
  }
  // Every way out was taken: convergence, the limit, a failing E-step
  // and (labelled) a failing start-up.
  EXPECT_EQ(std::set<int>({0, 1, 13, 100, 101, 107}), seen);
}

}  // namespace
}  // namespace stref
