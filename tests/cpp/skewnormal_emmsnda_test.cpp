// Skew-normal fit from labelled data (emmsnda_): iteration counts and
// status, the sums at the fit, recovery of the groups, dropped labels and
// start-up failure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "skewnormal_labelled.hpp"
#include "velkora_skewnormal.h"

namespace {

using namespace snlabelled;

// Data, itmax and eps are taken by value because the routine wants addresses of modifiable
// arguments; the caller's copies stay as they were.
Arrays fit(Data d, int itmax, double eps, int covtype = 3) {
  Arrays a(d, itmax);
  emmsnda_(d.x.data(), &d.n, &d.p, &d.g, &covtype, a.pro.data(), a.mu.data(),
           a.sigma.data(), a.delta.data(), a.tau.data(), a.ew.data(),
           a.ew2.data(), a.sumtau.data(), a.sumew2.data(), a.locsum.data(),
           a.skewsum.data(), a.scatsum.data(), &a.loglik, a.lktrace.data(),
           d.clust.data(), &itmax, &eps, &a.error);
  return a;
}

TEST(SkewNormalLabelled, DriverIterationCountsAndStatus) {
  struct C {
    std::string name;
    int itmax;
    double eps;
    int error;
    bool all_run;  // every lktrace entry written
  };
  // An eps of 1 would accept almost any change, yet 20 iterations end with status 1 because
  // testing starts at iteration 21. With eps 0 the strict comparison 0 > |change| can never hold.
  const C cases[] = {
      {"itmax 1", 1, 1e-6, 1, true},
      {"itmax 20: no test", 20, 1.0, 1, true},
      {"itmax 200 converges", 200, 1e-3, 0, false},
      {"eps 0 never converges", 30, 0.0, 1, true},
  };
  for (const C &c : cases) {
    Data d = labelled(8, 60);
    Arrays a = fit(d, c.itmax, c.eps);
    EXPECT_EQ(c.error, a.error) << c.name;
    // The driver clears the trace before iterating, so the first 0 ends the count.
    int run = 0;
    while (run < c.itmax && a.lktrace[run] != 0.0) ++run;
    if (c.all_run) {
      EXPECT_EQ(c.itmax, run) << c.name;
    } else {
      EXPECT_GE(run, 21) << c.name;
      EXPECT_LT(run, c.itmax) << c.name;
    }
    EXPECT_EQ(a.lktrace[run - 1], a.loglik) << c.name;
    // Labelled rows hold indicators; the sums are those at the fit.
    for (int i = 0; i < d.n; ++i)
      for (int k = 0; k < d.g; ++k)
        EXPECT_EQ(d.clust[i] == k + 1 ? 1.0 : 0.0, a.tau[i + k * d.n])
            << c.name << " i=" << i;
    // Two components in two variables: 2 * 2 location and skewness sums and 2 * 2 * 2 scatter
    // sums. Recomputing them from the returned arrays must match exactly.
    Vec ls(4), ss(4), sc(8);
    scaestepmsn_(d.x.data(), &d.n, &d.p, &d.g, a.tau.data(), a.ew.data(),
                 a.ew2.data(), a.mu.data(), a.delta.data(), ls.data(),
                 ss.data(), sc.data());
    EXPECT_EQ(ls, a.locsum) << c.name;
    EXPECT_EQ(ss, a.skewsum) << c.name;
    EXPECT_EQ(sc, a.scatsum) << c.name;
  }
}

TEST(SkewNormalLabelled, RecoversTheGroups) {
  Data d = labelled(9, 3000);
  Arrays a = fit(d, 2000, 1e-10);
  ASSERT_TRUE(a.error == 0 || a.error == 1) << a.error;
  // Simulated: group 1 mu (0, 0), delta (2, -1.5), Sigma diag(1, 0.36);
  // group 2 shifted by (5, -2).
  const double mu[4] = {0, 0, 5, -2}, dl[4] = {2, -1.5, 2, -1.5};
  // The index runs through variables within components, so 2 and 3 are the second group's pair.
  for (int a2 = 0; a2 < 4; ++a2) {
    EXPECT_NEAR(mu[a2], a.mu[a2], 0.25) << a2;
    EXPECT_NEAR(dl[a2], a.delta[a2], 0.3) << a2;
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(1.0, a.sigma[4 * k], 0.25) << k;
    EXPECT_NEAR(0.36, a.sigma[4 * k + 3], 0.1) << k;
    // Exact, because the labels give whole-number weights and the groups are equally large.
    EXPECT_EQ(0.5, a.pro[k]) << k;
  }
}

TEST(SkewNormalLabelled, ItmaxZeroReturnsTheStart) {
  Data d = labelled(10, 40);
  Arrays a = fit(d, 0, 1e-6);
  EXPECT_EQ(0, a.error);
  // The log-likelihood is reset after the start-up, so a run without iterations returns 0 and not
  // the start-up's value.
  EXPECT_EQ(0.0, a.loglik);
  EXPECT_EQ(-1.0, a.lktrace[0]);
  // Sums from the start-up's posterior probabilities, not indicators.
  bool fractional = false;
  // One value strictly between 0 and 1 is enough: an E-step would have turned labelled rows into 0
  // and 1.
  for (double t : a.tau) fractional = fractional || (t > 0.0 && t < 1.0);
  EXPECT_TRUE(fractional);
  Vec ls(4), ss(4), sc(8);
  scaestepmsn_(d.x.data(), &d.n, &d.p, &d.g, a.tau.data(), a.ew.data(),
               a.ew2.data(), a.mu.data(), a.delta.data(), ls.data(), ss.data(),
               sc.data());
  EXPECT_EQ(ls, a.locsum);
  EXPECT_EQ(sc, a.scatsum);
}

TEST(SkewNormalLabelled, SingletonLabelIsDropped) {
  Data d = labelled(11, 40, 3);
  // Empties the third group first, so the single label set next gives it weight exactly 1, below
  // the threshold of 2.
  for (int i = 0; i < d.n; ++i)
    if (d.clust[i] == 3) d.clust[i] = 1;
  d.clust[5] = 3;  // label 3 occurs once
  Arrays a = fit(d, 5, 1e-6);
  EXPECT_EQ(1, a.error);
  EXPECT_EQ(1.0, a.sumtau[2]);
  EXPECT_EQ(0.0, a.pro[2]);
  // Offset 4 is the third component's pair, after two components of two variables; its scale block
  // likewise starts at 8.
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(0.0, a.mu[j + 4]);
    EXPECT_EQ(0.0, a.delta[j + 4]);
  }
  for (int e = 0; e < 4; ++e) EXPECT_EQ(0.0, a.sigma[8 + e]);
}

TEST(SkewNormalLabelled, StartUpFailureIsFour) {
  Data d = labelled(12, 20);
  d.clust.assign(d.n, 0);  // no observation in any component
  Arrays a = fit(d, 10, 1e-6);
  EXPECT_EQ(4, a.error);
  EXPECT_EQ(Vec(4, -1.0), a.locsum);  // sums not computed
  // The trace is cleared after a successful start-up, so here it keeps its initial value.
  EXPECT_EQ(-1.0, a.lktrace[0]);
}

}  // namespace
