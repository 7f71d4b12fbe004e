// Prediction front end (emskewpred_): routing through the skew-normal and
// skew-t predictors, zero skewness for the symmetric families, partition on
// every way out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frontends_sim.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace {

// Checks emskewpred_ on simulated mixtures with fixed seeds by comparing it with the routines it
// should route to. PredArgs owns the arrays and passes them by pointer, so a call overwrites them
// in place and a test must copy what it wants to compare before run(). Expected posteriors come
// from a second, identically built PredArgs handed straight to a predictor, and expected labels
// from tau2clust_ applied to the tau left behind. Comparisons with the predictors are bit for bit,
// while the hand-computed normal posterior gets a tolerance.
bool all_is(const std::vector<double> &v, double want) {
  for (double e : v)
    if (!fsim::same_bits(e, want)) return false;
  return true;
}

struct PredArgs {
  int n, p, g, distr;
  std::vector<double> x, pro, mu, sigma, dof, delta, tau;
  std::vector<int> clust;
  int error = -9;
  void run() {
    emskewpred_(x.data(), &n, &p, &g, &distr, pro.data(), mu.data(), sigma.data(), dof.data(),
                delta.data(), tau.data(), clust.data(), &error);
  }
};

PredArgs pred_args(const fsim::Data &d, int distr) {
  // A shift of 0.0 puts the locations exactly on the generating centres, so the labels can be
  // recovered without any fitting.
  fsim::Start s = fsim::start_near(d, 0.0);
  PredArgs a{d.n, d.p, d.g, distr, d.x, s.pro, s.mu, s.sigma,
             std::vector<double>(d.g, 5.0), std::vector<double>(std::size_t(d.p) * d.g, 0.0),
             std::vector<double>(std::size_t(d.n) * d.g, 0.0), std::vector<int>(d.n, -3)};
  // The values cycle through -0.2, 0.05 and 0.3; none is zero, so a cleared delta can be told from
  // an untouched one.
  for (std::size_t e = 0; e < a.delta.size(); ++e) a.delta[e] = 0.25 * double(e % 3) - 0.2;
  // tau cycles through 0, 0.5, 1, 0.25, 0.75. Rows need not sum to one, because a successful
  // prediction replaces them.
  for (std::size_t e = 0; e < a.tau.size(); ++e) a.tau[e] = double((e * 7) % 5) / 4.0;
  return a;
}

// tau is taken by value because tau2clust_ gets a mutable pointer; the caller's posteriors stay as
// they were.
std::vector<int> partition(std::vector<double> tau, int n, int g) {
  std::vector<int> c(n, -1);
  tau2clust_(tau.data(), &n, &g, c.data());
  return c;
}

TEST(Emskewpred, FamiliesRouteThroughTheSkewPredictors) {
  fsim::Data d = fsim::separated(60, 2, 3, 3, 2.0);
  for (int distr = 1; distr <= 4; ++distr) {
    const std::string who = "distr " + std::to_string(distr);
    PredArgs a = pred_args(d, distr);
    const std::vector<double> delta_in = a.delta;
    a.run();
    ASSERT_EQ(a.error, 0) << who;
    if (distr <= 2)
      EXPECT_TRUE(all_is(a.delta, 0.0)) << who;
    else
      EXPECT_TRUE(fsim::same_bits(a.delta, delta_in)) << who;
    PredArgs b = pred_args(d, distr);
    // The front end clears delta for families 1 and 2, so the direct call needs the same zeros to
    // reproduce its tau.
    if (distr <= 2) b.delta.assign(b.delta.size(), 0.0);
    int err = -1;
    if (distr == 1 || distr == 3)
      predmixdamsn_(b.x.data(), &b.n, &b.p, &b.g, b.pro.data(), b.mu.data(), b.sigma.data(),
                    b.delta.data(), b.tau.data(), &err);
    else
      predmixdamst_(b.x.data(), &b.n, &b.p, &b.g, b.pro.data(), b.mu.data(), b.sigma.data(),
                    b.dof.data(), b.delta.data(), b.tau.data(), &err);
    EXPECT_EQ(err, 0) << who;
    EXPECT_TRUE(fsim::same_bits(a.tau, b.tau)) << who;
    EXPECT_EQ(a.clust, partition(a.tau, a.n, a.g)) << who;
    EXPECT_GT(fsim::agreement(a.clust, d.label, 3), 0.8) << who;
  }
  // The normal branch is the normal mixture: posteriors from denmvn_.
  PredArgs a = pred_args(d, 1);
  a.run();
  std::vector<double> ld(a.tau.size());
  int err = 0;
  denmvn_(a.x.data(), &a.n, &a.p, &a.g, a.mu.data(), a.sigma.data(), ld.data(), &err);
  for (int i = 0; i < a.n; ++i) {
    // s is the mixture density at observation i, the divisor that turns pro times density into a
    // posterior.
    double s = 0.0;
    for (int k = 0; k < a.g; ++k) s += a.pro[k] * std::exp(ld[i + k * a.n]);
    for (int k = 0; k < a.g; ++k)
      EXPECT_NEAR(a.tau[i + k * a.n], a.pro[k] * std::exp(ld[i + k * a.n]) / s, 1e-12) << i;
  }
}

TEST(Emskewpred, UnknownFamilyPartitionsTheTauPassedIn) {
  fsim::Data d = fsim::separated(10, 2, 2, 4);
  // 0 and -1 still count as distr <= 2 and lose their skewness, while 5 keeps it.
  for (int distr : {0, -1, 5}) {
    // With n = 10 the five-step tau pattern makes both columns equal, so each row is a tie.
    PredArgs a = pred_args(d, distr);
    const std::vector<double> tau_in = a.tau, delta_in = a.delta;
    // A nonzero code on entry shows that 0 is written by the call and not merely left over.
    a.error = 17;
    a.run();
    EXPECT_EQ(a.error, 0) << distr;
    EXPECT_TRUE(fsim::same_bits(a.tau, tau_in)) << distr;
    EXPECT_EQ(a.clust, partition(tau_in, a.n, a.g)) << distr;
    if (distr <= 2)
      EXPECT_TRUE(all_is(a.delta, 0.0)) << distr;
    else
      EXPECT_TRUE(fsim::same_bits(a.delta, delta_in)) << distr;
  }
}

TEST(Emskewpred, FailedPredictionStillPartitions) {
  // Posterior failure (every proportion 0): code 23, and the partition of
  // whatever tau then holds is written all the same.
  fsim::Data d = fsim::separated(12, 2, 2, 5);
  for (int distr = 1; distr <= 4; ++distr) {
    PredArgs a = pred_args(d, distr);
    a.pro.assign(2, 0.0);
    a.run();
    EXPECT_EQ(a.error, 23) << distr;
    EXPECT_EQ(a.clust, partition(a.tau, a.n, a.g)) << distr;
  }
}

}  // namespace
