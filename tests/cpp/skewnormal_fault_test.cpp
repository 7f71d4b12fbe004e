// Skew-normal routines when scratch memory cannot be obtained: status 99,
// passed on unchanged by every layer, nothing written by the routine that
// failed to allocate.  Needs a fault-injection build
// (-DVELKORA_FAULT_INJECTION=ON); under ASan it also shows that scratch is
// released on these ways out.
#include <gtest/gtest.h>

#include <vector>

#include "velkora_skewnormal.h"

#ifdef VELKORA_FAULT_INJECTION
// Given k, makes the k-th allocation after the call fail. Given -1, none fails, and
// velkora_fault_count then tells how many the routine asked for. The tests use the pair this way:
// one run at -1 sets the range of k, then there is one run for each k.
extern "C" void velkora_fault_arm(long nth);
extern "C" long velkora_fault_count(void);

namespace {

using Vec = std::vector<double>;

struct Problem {
  int n = 12, p = 2, g = 2, covtype = 3;
  Vec x, pro = {0.5, 0.5}, mu = {0, 0, 3, 1},
         sigma = {1, 0.2, 0.2, 1, 2, 0, 0, 1}, delta = {1, -1, 0.5, 2};
  Problem() : x(24) {
    for (int i = 0; i < 24; ++i) x[i] = (i * 7 % 11) * 0.5 - 1.0;
  }
};

TEST(SkewNormalFault, DensityReportsAndWritesNothing) {
  Problem pr;
  Vec ld(24, -1), ew(24, -1), ew2(24, -1);
  int err = -1;
  velkora_fault_arm(-1);
  denmsn2_(pr.x.data(), &pr.n, &pr.p, &pr.g, pr.mu.data(), pr.sigma.data(),
           pr.delta.data(), ld.data(), ew.data(), ew2.data(), &err);
  const long count = velkora_fault_count();
  ASSERT_EQ(0, err);
  // A count of 0 would skip the loop below and pass with nothing tested.
  ASSERT_GT(count, 0);
  for (long k = 1; k <= count; ++k) {
    Vec l2(24, -1), e(24, -1), e2(24, -1);
    velkora_fault_arm(k);
    denmsn2_(pr.x.data(), &pr.n, &pr.p, &pr.g, pr.mu.data(), pr.sigma.data(),
             pr.delta.data(), l2.data(), e.data(), e2.data(), &err);
    EXPECT_EQ(VELKORA_ENOMEM, err) << "allocation " << k;
    EXPECT_EQ(Vec(24, -1), l2) << "allocation " << k;
    EXPECT_EQ(Vec(24, -1), e) << "allocation " << k;
  }
  velkora_fault_arm(-1);
}

TEST(SkewNormalFault, PassesUnchangedThroughEStepDriverAndPrediction) {
  Problem pr;
  Vec tau(24), ew(24), ew2(24), sumtau(2, -1), sumew2(2, -1), tr(30);
  double ll;
  int err, itmax = 30;
  double eps = 1e-8;
  velkora_fault_arm(-1);
  {
    // The E-step takes the proportions by non-const pointer, so it works on a Problem of its own,
    // and pr keeps the entry values that q.pro is compared with below.
    Problem q;
    estepmsn_(q.x.data(), &q.n, &q.p, &q.g, q.pro.data(), q.mu.data(),
              q.sigma.data(), q.delta.data(), tau.data(), ew.data(), ew2.data(),
              sumtau.data(), sumew2.data(), &ll, &err);
  }
  const long per_estep = velkora_fault_count();
  ASSERT_EQ(0, err);
  for (long k = 1; k <= per_estep; ++k) {
    Problem q;
    Vec st(2, -1);
    velkora_fault_arm(k);
    estepmsn_(q.x.data(), &q.n, &q.p, &q.g, q.pro.data(), q.mu.data(),
              q.sigma.data(), q.delta.data(), tau.data(), ew.data(), ew2.data(),
              st.data(), sumew2.data(), &ll, &err);
    EXPECT_EQ(VELKORA_ENOMEM, err) << "allocation " << k;
    EXPECT_EQ(Vec(2, -1), st) << "allocation " << k;
    EXPECT_EQ(pr.pro, q.pro) << "allocation " << k;
  }
  // A failure in the third iteration of the driver: 99, not 12 or 13.
  velkora_fault_arm(2 * per_estep + 1);
  emmsn_(pr.x.data(), &pr.n, &pr.p, &pr.g, &pr.covtype, pr.pro.data(),
         pr.mu.data(), pr.sigma.data(), pr.delta.data(), tau.data(), ew.data(),
         ew2.data(), sumtau.data(), sumew2.data(), &ll, tr.data(), &err, &itmax,
         &eps);
  EXPECT_EQ(VELKORA_ENOMEM, err);
  // tr is 0-based and starts as zeros: the second iteration stored its likelihood, the third did
  // not.
  EXPECT_NE(0.0, tr[1]);
  EXPECT_EQ(0.0, tr[2]);
  Problem q;
  velkora_fault_arm(1);
  predmixdamsn_(q.x.data(), &q.n, &q.p, &q.g, q.pro.data(), q.mu.data(),
                q.sigma.data(), q.delta.data(), tau.data(), &err);
  EXPECT_EQ(VELKORA_ENOMEM, err);
  velkora_fault_arm(-1);
}

}  // namespace
#endif
