// Skew-t labelled data and prediction (estepmstda_, scaestepmst_,
// predmixdamst_): indicators and label counts with the unlabelled
// log-likelihood, classification sums as the M-step's numerators, posterior
// probabilities of new observations, and their status codes; the sums bit
// for bit against the per-observation reference (skewt_ref.hpp).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "bits.hpp"
#include "skewt_fixtures.hpp"
#include "skewt_ref.hpp"
#include "velkora_frontends.h"
#include "velkora_skewt.h"

namespace {

using stfix::Model;
using stref::Vec;

// Holds what an E-step returns. The arrays are filled with -7, loglik with -5 and err with -1,
// values a successful call does not leave behind, so a test can tell an output that was never
// written from a computed one.
struct EOut {
  Vec pro, tau, ew, dt, ewu, ewu2, sumtau, sumew, sumewu2, dofconst;
  double loglik = -5.0;
  int err = -1;
  // Takes pro by value because the E-step overwrites it: it goes in as the mixing proportions and
  // comes back as the updated ones.
  EOut(const Model &m, Vec pro0)
      : pro(std::move(pro0)), tau(m.n * m.g, -7), ew(m.n * m.g, -7), dt(m.n * m.g, -7),
        ewu(m.n * m.g, -7), ewu2(m.n * m.g, -7), sumtau(m.g, -7), sumew(m.g, -7),
        sumewu2(m.g, -7), dofconst(m.g, -7) {}
};

// The model comes by reference because the library takes non-const pointers; pro and the labels
// are copies, so the caller's own stay as they were. Every flag is 1, so dt is computed for each
// component; a flag of 3 would leave it at 0.
EOut estep_labelled(Model &m, Vec pro, std::vector<int> clust) {
  EOut o(m, std::move(pro));
  std::vector<int> flag(m.g, 1);
  estepmstda_(m.x.data(), &m.n, &m.p, &m.g, o.pro.data(), m.mu.data(), m.sigma.data(),
              m.dof.data(), m.delta.data(), o.tau.data(), o.ew.data(), o.dt.data(),
              o.ewu.data(), o.ewu2.data(), o.sumtau.data(), o.sumew.data(),
              o.sumewu2.data(), o.dofconst.data(), &o.loglik, clust.data(), &o.err,
              flag.data());
  return o;
}

// Passes the same arguments as estep_labelled except the labels, so any difference between the two
// results comes from the labels alone.
EOut estep_unlabelled(Model &m, Vec pro) {
  EOut o(m, std::move(pro));
  std::vector<int> flag(m.g, 1);
  estepmst_(m.x.data(), &m.n, &m.p, &m.g, o.pro.data(), m.mu.data(), m.sigma.data(),
            m.dof.data(), m.delta.data(), o.tau.data(), o.ew.data(), o.dt.data(),
            o.ewu.data(), o.ewu2.data(), o.sumtau.data(), o.sumew.data(),
            o.sumewu2.data(), o.dofconst.data(), &o.loglik, &o.err, flag.data());
  return o;
}

// Labels cycling over 1..g, with a few outside the range (0, g + 1, -3).
std::vector<int> labels(int n, int g) {
  std::vector<int> c(n);
  // Every 11th observation from i = 5 on gets a label outside 1..g: i = 5 gives -3 (5 % 3 is 2), i
  // = 16 gives g + 1 and i = 27 gives 0. The others follow 1 + (i * 7) % g, which for g = 3 runs
  // 1, 2, 3, 1, ...
  for (int i = 0; i < n; ++i) c[i] = i % 11 == 5 ? (i % 3 == 0 ? 0 : (i % 3 == 1 ? g + 1 : -3)) : 1 + (i * 7) % g;
  return c;
}

TEST(SkewtLabelled, EStepUsesLabelsAndKeepsTheMixtureLogLikelihood) {
  std::vector<Model> cs = {stfix::random_model("p2-g2", 101, 40, 2, 2, 1.0),
                           stfix::random_model("p3-g3", 102, 70, 3, 3, 2.0)};
  for (Model c : cs) {
    Vec pro(c.g, 1.0 / c.g);
    std::vector<int> clust = labels(c.n, c.g);
    EOut l = estep_labelled(c, pro, clust);
    EOut u = estep_unlabelled(c, pro);
    ASSERT_EQ(0, l.err) << c.name;
    ASSERT_EQ(0, u.err) << c.name;
    // Exact equality is meant: the log-likelihood is that of the mixture over every observation,
    // so labels, even those out of range, must not change it.
    EXPECT_EQ(u.loglik, l.loglik) << c.name;
    for (int k = 0; k < c.g; ++k) {
      double count = 0, sw = 0, su = 0, sd = 0;
      for (int i = 0; i < c.n; ++i) {
        // Arrays are column-major, observation first; k is widened before the multiplication so
        // that the index is not formed in int.
        const size_t e = i + static_cast<size_t>(k) * c.n;
        // A label of 0, g + 1 or -3 equals no k + 1, so such an observation has tau 0 in each
        // component and enters none of the sums below.
        const bool in = clust[i] == k + 1;
        ASSERT_EQ(in ? 1.0 : 0.0, l.tau[e]) << c.name << " i=" << i << " k=" << k;
        // Compared for every observation, also those outside component k: labels replace tau but
        // leave the latent weights as they are.
        ASSERT_EQ(u.ew[e], l.ew[e]) << c.name << " i=" << i << " k=" << k;
        if (in) {
          count += 1;
          sw += l.ew[e];
          su += l.ewu2[e];
          sd += l.dt[e];
        }
      }
      const std::string w = c.name + " k=" + std::to_string(k);
      EXPECT_EQ(count, l.sumtau[k]) << w;
      // The test adds plainly in order of i, so the weighted sums get a tolerance that grows with
      // n; the count is a sum of ones and has to match exactly.
      EXPECT_NEAR(sw, l.sumew[k], 1e-12 * c.n) << w;
      EXPECT_NEAR(su, l.sumewu2[k], 1e-11 * c.n * (1 + std::fabs(su))) << w;
      EXPECT_NEAR(sd, l.dofconst[k], 1e-11 * c.n * (1 + std::fabs(sd))) << w;
      // The divisor is n, not the number of valid labels. With n = 40, observations 5, 16, 27 and
      // 38 have no component, so the proportions add up to 36/40 = 0.9.
      EXPECT_EQ(count / c.n, l.pro[k]) << w;
    }
  }
}

TEST(SkewtLabelled, SingleLabelGetsZeroProportion) {
  Model c = stfix::random_model("single", 103, 12, 2, 3, 1.0);
  // Component sizes are 5, 6 and 1, which puts the third just at a single observation.
  std::vector<int> clust = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3};
  EOut l = estep_labelled(c, {0.4, 0.4, 0.2}, clust);
  ASSERT_EQ(0, l.err);
  EXPECT_EQ(1.0, l.sumtau[2]);
  // sumtau still reports the one observation, but its proportion is set to 0. The others are not
  // rescaled: the first stays 5/12, so the three add up to 11/12.
  EXPECT_EQ(0.0, l.pro[2]);
  EXPECT_EQ(5.0 / 12, l.pro[0]);
}

TEST(SkewtLabelled, EStepPosteriorFailureIsThree) {
  Model c = stfix::random_model("no-proportion", 104, 10, 2, 2, 1.0);
  // With both proportions 0 no component contributes to an observation's mixture density, so the
  // posterior step fails even though every label but one is valid.
  EOut l = estep_labelled(c, {0.0, 0.0}, labels(10, 2));
  EXPECT_EQ(3, l.err);
  EXPECT_EQ(0.0, l.pro[0]);
  // The -7 fill is still there: on this failure the routine returns before it writes the component
  // sums.
  EXPECT_EQ(-7.0, l.sumtau[0]);
  EXPECT_EQ(-7.0, l.dofconst[1]);
}

TEST(SkewtLabelled, ClassificationSumsAreTheMStepNumerators) {
  std::vector<Model> cs = {stfix::random_model("p1-g2", 105, 30, 1, 2, 1.0),
                           stfix::random_model("p3-g2", 106, 60, 3, 2, 1.5)};
  for (Model c : cs) {
    EOut u = estep_unlabelled(c, Vec(c.g, 1.0 / c.g));
    ASSERT_EQ(0, u.err) << c.name;
    // The ratios below hold only for components the M-step really fits. SingleLabelIsDropped shows
    // one of weight 1 ending with zero mu and delta, so the test first makes sure that both
    // weights reach 2.
    ASSERT_GE(u.sumtau[0], 2.0) << c.name;
    ASSERT_GE(u.sumtau[1], 2.0) << c.name;
    const int pp = c.p * c.p;
    Vec loc(c.p * c.g, -7), skw(c.p * c.g, -7), sca(pp * c.g, -7);
    // Copies taken before the call, to show that the routine only reads mu, delta and tau although
    // it gets them through non-const pointers.
    Vec mu0 = c.mu, d0 = c.delta, tau0 = u.tau;
    scaestepmst_(c.x.data(), &c.n, &c.p, &c.g, u.tau.data(), u.ew.data(), u.ewu.data(),
                 u.ewu2.data(), c.mu.data(), c.delta.data(), loc.data(), skw.data(),
                 sca.data());
    EXPECT_EQ(mu0, c.mu) << c.name << " inputs unchanged";
    EXPECT_EQ(d0, c.delta) << c.name;
    EXPECT_EQ(tau0, u.tau) << c.name;
    // mu and delta start from the values scaestepmst_ was given, because the sums on both sides
    // depend on them; the M-step then overwrites these copies and c stays intact.
    Vec mu = c.mu, delta = c.delta, sigma(pp * c.g);
    int covtype = 3;
    mstepmst_(c.x.data(), &c.n, &c.p, &c.g, &covtype, u.tau.data(), u.ew.data(),
              u.ewu.data(), u.ewu2.data(), u.sumtau.data(), u.sumew.data(),
              u.sumewu2.data(), mu.data(), sigma.data(), delta.data());
    // Each estimate is its sum over its own divisor: sigma over sumtau, mu over sumew, delta over
    // sumewu2. The comparison is exact, so both routines must accumulate in the same order and
    // divide once at the end.
    for (int k = 0; k < c.g; ++k) {
      for (int e = 0; e < pp; ++e)
        EXPECT_EQ(sigma[e + k * pp], sca[e + k * pp] / u.sumtau[k]) << c.name << " k=" << k;
      for (int j = 0; j < c.p; ++j) {
        EXPECT_EQ(mu[j + k * c.p], loc[j + k * c.p] / u.sumew[k]) << c.name << " k=" << k;
        EXPECT_EQ(delta[j + k * c.p], skw[j + k * c.p] / u.sumewu2[k]) << c.name << " k=" << k;
      }
    }
  }
}

TEST(SkewtLabelled, ClassificationSumsHaveNoThreshold) {
  Model c = stfix::random_model("tiny-weights", 107, 8, 2, 1, 1.0);
  // Weights are set by hand, constant over the observations, so the expected sums can be written
  // out directly without an E-step.
  Vec tau(8, 0.1), ew(8, 1.5), ewu(8, 0.5), ewu2(8, 0.7);  // sum of tau 0.8 < 2
  Vec loc(2), skw(2), sca(4);
  scaestepmst_(c.x.data(), &c.n, &c.p, &c.g, tau.data(), ew.data(), ewu.data(),
               ewu2.data(), c.mu.data(), c.delta.data(), loc.data(), skw.data(), sca.data());
  for (int j = 0; j < 2; ++j) {
    double l = 0, s = 0;
    for (int i = 0; i < 8; ++i) {
      // The location term is tau * (ew * x - ewu * delta) and the skewness term tau * ewu * (x -
      // mu), here with tau 0.1, ew 1.5 and ewu 0.5.
      l += 0.1 * (1.5 * c.x[i + j * 8] - 0.5 * c.delta[j]);
      s += 0.1 * 0.5 * (c.x[i + j * 8] - c.mu[j]);
    }
    EXPECT_NEAR(l, loc[j], 1e-13);
    EXPECT_NEAR(s, skw[j], 1e-13);
  }
  // sca started at zero, so a nonzero entry shows that the scatter was accumulated in spite of the
  // small weight; the next check shows that both triangles are filled.
  EXPECT_NE(0.0, sca[0]);
  EXPECT_EQ(sca[1], sca[2]);
}

// ---- prediction ---------------------------------------------------------

Vec predict(Model &m, Vec pro, int *err) {
  // The -7 fill and the err of -1 mark outputs that predmixdamst_ has not written.
  Vec tau(m.n * m.g, -7);
  *err = -1;
  predmixdamst_(m.x.data(), &m.n, &m.p, &m.g, pro.data(), m.mu.data(), m.sigma.data(),
                m.dof.data(), m.delta.data(), tau.data(), err);
  return tau;
}

TEST(SkewtPredict, PosteriorsOfTheMixture) {
  for (Model c : stfix::density_cases()) {
    Vec pro(c.g);
    // Unequal proportions that add up to 1, so a mix-up of components would show: for g = 3 they
    // are 1/6, 2/6 and 3/6.
    for (int k = 0; k < c.g; ++k) pro[k] = (k + 1.0) / (c.g * (c.g + 1) / 2.0);
    int err;
    Vec tau = predict(c, pro, &err);
    ASSERT_EQ(0, err) << c.name;
    for (int i = 0; i < c.n; ++i) {
      // Bayes' rule from the closed-form density, which does not call the library: f[k] is
      // proportion times density, and dividing by the row's sum s gives the posterior.
      Vec xi = stfix::row(c, i), f(c.g);
      double s = 0;
      for (int k = 0; k < c.g; ++k) {
        f[k] = pro[k] * std::exp(stref::mst_logpdf(xi.data(), c.p, &c.mu[k * c.p],
                                                   stfix::slice(c.sigma, c.p, k),
                                                   &c.delta[k * c.p], c.dof[k]));
        s += f[k];
      }
      for (int k = 0; k < c.g; ++k)
        EXPECT_NEAR(f[k] / s, tau[i + k * c.n], 1e-10) << c.name << " i=" << i << " k=" << k;
    }
  }
}

TEST(SkewtPredict, ZeroSkewnessGivesTheTMixture) {
  // A dscale of 0 makes every delta zero. Omega is then sigma itself and the factor 2 T(0) is 1,
  // so the skew-t density becomes the plain t density used as reference below.
  Model c = stfix::random_model("t-mixture", 108, 50, 3, 3, 0.0);
  Vec pro = {0.2, 0.5, 0.3};
  int err;
  Vec tau = predict(c, pro, &err);
  ASSERT_EQ(0, err);
  for (int i = 0; i < c.n; ++i) {
    Vec xi = stfix::row(c, i), f(3);
    double s = 0;
    for (int k = 0; k < 3; ++k) {
      f[k] = pro[k] * std::exp(stref::mvt_logpdf(xi.data(), 3, &c.mu[k * 3],
                                                 stfix::slice(c.sigma, 3, k), c.dof[k]));
      s += f[k];
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k] / s, tau[i + k * c.n], 1e-10) << i << " " << k;
  }
}

TEST(SkewtPredict, StatusCodes) {
  Model c = stfix::random_model("codes", 109, 6, 2, 2, 1.0);
  int err;
  Vec tau = predict(c, {0.0, 0.0}, &err);
  // The same code that denmst3_ gives when no component has a positive term.
  EXPECT_EQ(23, err);
  {
    // With n = 0 no data are needed, yet a p x p matrix for p = INT_MAX would hold about 4.6e18
    // doubles, so the allocation has to fail. The small array d can stand in for every input
    // because the call returns before reading it that far.
    int n = 0, p = INT_MAX, g = 1;
    double d[4] = {0, 0, 0, 0}, t[2] = {-7, -7}, pro = 1;
    err = -1;
    predmixdamst_(d, &n, &p, &g, &pro, d, d, d, d, t, &err);
    EXPECT_EQ(VELKORA_ENOMEM, err);
    EXPECT_EQ(-7.0, t[0]);
  }
}

}  // namespace

// ---- labelled-data driver -----------------------------------------------

namespace {

// Results of the labelled driver apart from mu, sigma, dof and delta, which the fit writes into
// the Model itself.
struct Fit {
  Vec pro, tau, ew, dt, ewu, ewu2, sumtau, sumew, sumewu2, dofconst, loc, skw, sca, lktrace;
  double loglik = -5.0;
  int err = -1;
};

// Overwrites the parameters in m, so a caller that needs the start again has to copy the model
// first.
Fit fit_labelled(Model &m, std::vector<int> clust, int itmax, double eps, int covtype = 3) {
  const int ng = m.n * m.g, pg = m.p * m.g;
  // lktrace is longer than itmax so that the entry just after the last permitted one keeps its -7.
  // For itmax = 7 there are 9 entries: 0 to 6 belong to the driver, and entry 7 must stay
  // untouched.
  Fit f{Vec(m.g, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7),
        Vec(m.g, -7), Vec(m.g, -7), Vec(m.g, -7), Vec(m.g, -7), Vec(pg, -7), Vec(pg, -7),
        Vec(pg * m.p, -7), Vec(itmax > 0 ? itmax + 2 : 2, -7)};
  emmstda_(m.x.data(), &m.n, &m.p, &m.g, &covtype, f.pro.data(), m.mu.data(),
           m.sigma.data(), m.dof.data(), m.delta.data(), f.tau.data(), f.ew.data(),
           f.dt.data(), f.ewu.data(), f.ewu2.data(), f.sumtau.data(), f.sumew.data(),
           f.sumewu2.data(), f.dofconst.data(), f.loc.data(), f.skw.data(), f.sca.data(),
           &f.loglik, f.lktrace.data(), clust.data(), &itmax, &eps, &f.err);
  return f;
}

// Two separated skewed groups with their labels.
Model labelled_groups(unsigned seed, int n, std::vector<int> &lab) {
  // The centres lie 6 and 4 apart in the two coordinates, and the skewness is positive in both
  // coordinates for group 1 and negative in both for group 2, which the sign check on the fitted
  // delta uses.
  return stfix::simulate("labelled", seed, n, 2, 2, {0.45, 0.55}, {0.0, 0.0, 6.0, -4.0},
                         {1.0, 0.2, 0.2, 1.0, 0.8, -0.2, -0.2, 1.2}, {5.0, 7.0},
                         {1.5, 1.0, -1.0, -1.5}, lab);
}

int trace_length(const Fit &f, int itmax) {
  // The driver fills the unused entries up to itmax with 0, so the first 0 ends the trace: a fit
  // that stops after 21 of 40 iterations gives 21. The bound on it is needed because entry itmax
  // holds -7, not 0.
  int it = 0;
  while (it < itmax && f.lktrace[it] != 0.0) ++it;
  return it;
}

TEST(SkewtLabelledFit, ConvergesWithIndicatorsAndFinalSums) {
  std::vector<int> lab;
  Model m = labelled_groups(111, 400, lab);
  Fit f = fit_labelled(m, lab, 500, 1e-8);
  ASSERT_EQ(0, f.err);
  const int it = trace_length(f, 500);
  EXPECT_GT(it, 20) << "the rule is first tested after iteration 21";
  EXPECT_LT(it, 500);
  // Entries after the last iteration are cleared up to itmax, and entry 500, one past the limit,
  // is not touched.
  for (int i = it; i < 500; ++i) ASSERT_EQ(0.0, f.lktrace[i]) << i;
  EXPECT_EQ(-7.0, f.lktrace[500]);
  EXPECT_EQ(f.lktrace[it - 1], f.loglik);
  double n1 = 0;
  for (int i = 0; i < m.n; ++i) {
    n1 += lab[i] == 1;
    ASSERT_EQ(lab[i] == 1 ? 1.0 : 0.0, f.tau[i]) << i;
    ASSERT_EQ(lab[i] == 2 ? 1.0 : 0.0, f.tau[i + m.n]) << i;
  }
  EXPECT_EQ(n1, f.sumtau[0]);
  EXPECT_EQ(m.n - n1, f.sumtau[1]);
  EXPECT_EQ(n1 / m.n, f.pro[0]);
  // Labels fix which component is which, so the signs can be checked without matching components:
  // delta 0 and 1 belong to group 1 and are positive, 2 and 3 to group 2 and are negative.
  for (int e = 0; e < 4; ++e) EXPECT_EQ(e == 0 || e == 1, m.delta[e] > 0) << "delta " << e;
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(m.dof[k], 2.0001);
    // 50 itself is allowed, since it is the value where the labelled fit stops for light tails.
    EXPECT_LE(m.dof[k], 50.0);
  }
  // the sums are those of the last E-step's weights with the fitted mu, delta
  Vec loc(4), skw(4), sca(8);
  scaestepmst_(m.x.data(), &m.n, &m.p, &m.g, f.tau.data(), f.ew.data(), f.ewu.data(),
               f.ewu2.data(), m.mu.data(), m.delta.data(), loc.data(), skw.data(), sca.data());
  EXPECT_EQ(loc, f.loc);
  EXPECT_EQ(skw, f.skw);
  EXPECT_EQ(sca, f.sca);
}

TEST(SkewtLabelledFit, UpToTwentyIterationsAlwaysRunToTheLimit) {
  std::vector<int> lab;
  Model base = labelled_groups(112, 150, lab);
  for (int itmax : {1, 7, 20}) {
    Model m = base;
    Fit f = fit_labelled(m, lab, itmax, 10.0);  // a tolerance that would hold at once
    // Status 1 means the iteration limit was reached without the stopping rule being met.
    EXPECT_EQ(1, f.err) << "itmax " << itmax;
    EXPECT_EQ(itmax, trace_length(f, itmax)) << "itmax " << itmax;
    EXPECT_EQ(-7.0, f.lktrace[itmax]) << "itmax " << itmax;
  }
  Model m = base;
  Fit f = fit_labelled(m, lab, 40, 10.0);
  EXPECT_EQ(0, f.err);
  // The same loose tolerance stops the fit at the first moment the rule is tested, after iteration
  // 21, and now with status 0.
  EXPECT_EQ(21, trace_length(f, 40));
}

TEST(SkewtLabelledFit, NoIterationKeepsTheStart) {
  std::vector<int> lab;
  Model m = labelled_groups(113, 120, lab);
  // Copied before the fit overwrites m, so that the separate initmst_ call below works from the
  // same input.
  Model s = m;
  Fit f = fit_labelled(m, lab, 0, 1e-6);
  EXPECT_EQ(0, f.err);
  EXPECT_EQ(-7.0, f.lktrace[0]);
  // 4 is the start's value for the degrees of freedom, not the 5 and 7 the data were simulated
  // with.
  EXPECT_EQ(4.0, m.dof[0]);
  EXPECT_EQ(4.0, m.dof[1]);
  // the start itself: initmst_ with 20 iterations
  Fit r = f;
  // r is a copy of f only to have buffers of the right size; initmst_ is then given them to fill.
  int covtype = 3, niter = 20, err = -1;
  double ll = 0, spare = 0;
  initmst_(s.x.data(), &s.n, &s.p, &s.g, &covtype, r.pro.data(), s.mu.data(), s.sigma.data(),
           s.dof.data(), s.delta.data(), r.tau.data(), r.ew.data(), r.dt.data(), r.ewu.data(),
           r.ewu2.data(), r.sumtau.data(), r.sumew.data(), r.sumewu2.data(), r.dofconst.data(),
           &spare, &spare, &spare, &ll, lab.data(), &err, &niter);
  ASSERT_EQ(0, err);
  EXPECT_EQ(ll, f.loglik);
  EXPECT_EQ(s.mu, m.mu);
  EXPECT_EQ(r.tau, f.tau);
  // The start leaves fractional posteriors in tau; indicators appear only once a labelled E-step
  // has run.
  bool posterior = false;  // not indicators
  for (double t : f.tau) posterior = posterior || (t != 0.0 && t != 1.0);
  EXPECT_TRUE(posterior);
  Vec loc(4), skw(4), sca(8);
  // The classification sums are formed even when no iteration runs, from the weights and
  // parameters of the start.
  scaestepmst_(s.x.data(), &s.n, &s.p, &s.g, r.tau.data(), r.ew.data(), r.ewu.data(),
               r.ewu2.data(), s.mu.data(), s.delta.data(), loc.data(), skw.data(), sca.data());
  EXPECT_EQ(loc, f.loc);
  EXPECT_EQ(sca, f.sca);
}

TEST(SkewtLabelledFit, SingleLabelIsDropped) {
  std::vector<int> lab;
  Model m = labelled_groups(114, 100, lab);
  // Adds a third component holding only observation 17. Components are stored one after another,
  // so resize keeps the first two in place and appends zeros for the third.
  m.g = 3;
  m.mu.resize(6);
  m.sigma.resize(12);
  m.dof.resize(3);
  m.delta.resize(6);
  lab[17] = 3;
  Fit f = fit_labelled(m, lab, 5, 1e-6);
  // Five iterations are fewer than the 21 needed before the stopping rule is tested, so 1 is the
  // expected status and not a failure.
  ASSERT_EQ(1, f.err);
  EXPECT_EQ(1.0, f.sumtau[2]);
  EXPECT_EQ(0.0, f.pro[2]);
  EXPECT_EQ(0.0, m.mu[4]);
  EXPECT_EQ(0.0, m.mu[5]);
  EXPECT_EQ(0.0, m.delta[4]);
  EXPECT_EQ(0.0, m.delta[5]);
  // resize had left 0 here, so the 4 was written by the driver.
  EXPECT_EQ(4.0, m.dof[2]);
}

TEST(SkewtLabelledFit, DegreesOfFreedomStopAtFifty) {
  // Light-tailed (uniform) data: the labelled fit's degrees of freedom stop at
  // 50, where the unlabelled driver lets them reach 200.
  const int n = 800;
  Model m{"uniform", n, 2, 1, Vec(n * 2), Vec(2), Vec(4), Vec(1), Vec(2)};
  std::mt19937_64 rng(115);
  std::uniform_real_distribution<double> ud(-1.0, 1.0);
  for (double &v : m.x) v = ud(rng);
  std::vector<int> lab(n, 1);
  // Taken before the labelled fit, so both drivers see the same data and the same zero parameters.
  Model u = m;
  Fit f = fit_labelled(m, lab, 300, 1e-12);
  // Reaching the limit is as good as converging here: only where the degrees of freedom end up
  // matters.
  ASSERT_LE(f.err, 1);
  EXPECT_EQ(50.0, m.dof[0]);
  // the unlabelled fit from the same start
  Fit r = f;
  int covtype = 3, niter = 20, err = -1, itmax = 300;
  double ll = 0, spare = 0, eps = 1e-12;
  // emmst_ does not build its own start, so initmst_ has to run first and hand over its parameters
  // and weights in u and r.
  initmst_(u.x.data(), &u.n, &u.p, &u.g, &covtype, r.pro.data(), u.mu.data(), u.sigma.data(),
           u.dof.data(), u.delta.data(), r.tau.data(), r.ew.data(), r.dt.data(), r.ewu.data(),
           r.ewu2.data(), r.sumtau.data(), r.sumew.data(), r.sumewu2.data(), r.dofconst.data(),
           &spare, &spare, &spare, &ll, lab.data(), &err, &niter);
  ASSERT_EQ(0, err);
  emmst_(u.x.data(), &u.n, &u.p, &u.g, &covtype, r.pro.data(), u.mu.data(), u.sigma.data(),
         u.dof.data(), u.delta.data(), r.tau.data(), r.ew.data(), r.dt.data(), r.ewu.data(),
         r.ewu2.data(), r.sumtau.data(), r.sumew.data(), r.sumewu2.data(), r.dofconst.data(),
         &ll, r.lktrace.data(), &err, &itmax, &eps);
  ASSERT_LE(err, 1);
  EXPECT_EQ(200.0, u.dof[0]);
}

TEST(SkewtLabelledFit, StartFailureIsOffsetByFour) {
  std::vector<int> lab;
  Model m = labelled_groups(116, 60, lab);
  std::vector<int> none(m.n, 0);  // no observation in any component
  Fit f = fit_labelled(m, none, 10, 1e-6);
  // The driver adds 4 to the status of a failed start, so 7 stands for a 3 from there, which keeps
  // it apart from its own 0 and 1. The fills below show that it returns before writing the trace
  // or the sums.
  EXPECT_EQ(7, f.err);
  EXPECT_EQ(-7.0, f.lktrace[0]);
  EXPECT_EQ(-7.0, f.loc[0]);
  EXPECT_EQ(-7.0, f.sca[0]);
}

}  // namespace

// ---- bit for bit against the per-observation reference (skewt_ref.hpp) ----
namespace stref {
namespace {

using vkbits::Nan;

TEST(SkewtLabelled, ClassificationSumsBitForBit) {
  for (const Model &c : finite_models()) {
    // Both sides use the weights of this one E-step, so a difference can come only from the
    // accumulation.
    Stepped s = estep(c);
    const int p = c.p, g = c.g;
    Vec sc(p * p * g), ls(p * g), ss(p * g);
    for (int k = 0; k < g; ++k) {
      // scat is evaluated for the upper triangle and mirrored, since the routine returns the full
      // symmetric matrix.
      for (int b = 0; b < p; ++b)
        for (int a = 0; a <= b; ++a)
          sc[a + b * p + k * p * p] = sc[b + a * p + k * p * p] = scat(c, s, k, a, b);
      // loc adds its terms in order of i with a fixed grouping of the products; another order
      // could round differently and break the bitwise match.
      for (int j = 0; j < p; ++j) loc(c, s, k, j, ls[j + k * p], ss[j + k * p]);
    }
    Model m = c;
    Vec gl(p * g), gk(p * g), gc(p * p * g);
    scaestepmst_(m.x.data(), &m.n, &m.p, &m.g, s.tau.data(), s.ew.data(),
                 s.ewu.data(), s.ewu2.data(), m.mu.data(), m.delta.data(),
                 gl.data(), gk.data(), gc.data());
    vkbits::expect_bits(sc, gc, c.name + " scatsum", Nan::Any);
    vkbits::expect_bits(ls, gl, c.name + " locsum", Nan::Any);
    vkbits::expect_bits(ss, gk, c.name + " skewsum", Nan::Any);
  }
}

}  // namespace
}  // namespace stref
