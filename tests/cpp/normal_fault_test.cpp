// Scratch failure in the normal family: every allocation a call makes is
// made to fail in turn (fault-injection build, -DVELKORA_FAULT_INJECTION=ON);
// the call reports VELKORA_ENOMEM and leaves its outputs in the state of the
// step that failed.  Skipped in ordinary builds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "velkora_core.h"
#include "velkora_normal.h"

#ifdef VELKORA_FAULT_INJECTION
// The tests use 0 to let allocations succeed and n >= 1 to make the n-th allocation after arming
// fail.
extern "C" void velkora_fault_arm(long nth);
// Read straight after a disarmed call, as the number of allocations that call made.
extern "C" long velkora_fault_count(void);
#endif

namespace {

#ifdef VELKORA_FAULT_INJECTION
// A small two-group problem, stored by columns. Odd rows are shifted by 3 in the first variable,
// so row 1 has 3 added to x[1]. The fixed seed makes each Data identical, which lets a fresh one
// stand for the untouched input.
struct Data {
  int n = 60, p = 3, g = 2, ct = 3;
  std::vector<double> x, pro{0.5, 0.5}, mu, sigma;
  // Members are initialised in declaration order, so n, p and g already hold their values when the
  // vectors are sized from them.
  Data() : x(n * p), mu(p * g), sigma(p * p * g, 0.0) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> z;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) x[i + j * n] = z(rng) + 3.0 * (i % 2) * (j == 0);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) {
        mu[j + k * p] = 3.0 * k * (j == 0) + 0.3;
        // Matrix k starts at k * p * p. With p = 3, k = 1, j = 2 the index is 2 + 6 + 9 = 17, the
        // last of the 18 entries.
        sigma[j + j * p + k * p * p] = 1.5;
      }
  }
};

// Keeps the whole Data because the driver updates mu and sigma in place, and the test compares
// them between runs.
struct EmRun {
  Data d;
  std::vector<double> tau, sumtau, trace;
  double loglik = -1.0;
  int err = -1;
};

EmRun em(int itmax) {
  EmRun r;
  // The value -2.0 marks entries the driver has not written, as distinct from trace entries it has
  // cleared to 0.0.
  r.tau.assign(r.d.n * r.d.g, -2.0);
  r.sumtau.assign(r.d.g, -2.0);
  r.trace.assign(itmax, -2.0);
  // With a zero tolerance the run is expected to use all itmax iterations, so the number of steps
  // is known beforehand.
  double eps = 0.0;
  emmvn_(r.d.x.data(), &r.d.n, &r.d.p, &r.d.g, &r.d.ct, r.d.pro.data(),
         r.d.mu.data(), r.d.sigma.data(), r.tau.data(), r.sumtau.data(),
         &r.loglik, r.trace.data(), &r.err, &itmax, &eps);
  return r;
}

// Arms with 0, runs the call once undisturbed and returns its allocation count. The caller then
// repeats the same call with nth = 1..count, so both must follow the same path for the numbering
// to match.
template <class F>
long allocations(F &&call) {
  velkora_fault_arm(0);
  call();
  return velkora_fault_count();
}
#endif

TEST(NormalFault, DensityReportsNoMemoryAndWritesNothing) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  Data d;
  std::vector<double> out(d.n * d.g, 4.0);
  int err = 0;
  const long count = allocations([&] {
    denmvn_(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), out.data(), &err);
  });
  // A count of 0 would leave the loop below empty and the test would pass without checking a
  // failure.
  ASSERT_GT(count, 0);
  for (long nth = 1; nth <= count; ++nth) {
    // A new buffer for each round, since the counting run filled its own with real densities.
    std::vector<double> o(d.n * d.g, 4.0);
    int e = 0;
    velkora_fault_arm(nth);
    denmvn_(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), o.data(), &e);
    // Disarmed before the checks so that the fault stays confined to the call under test.
    velkora_fault_arm(0);
    EXPECT_EQ(VELKORA_ENOMEM, e) << "allocation " << nth;
    EXPECT_EQ(std::vector<double>(d.n * d.g, 4.0), o) << "allocation " << nth;
  }
#endif
}

TEST(NormalFault, EStepReportsNoMemoryAndKeepsProAndSumtau) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  Data d;
  // pro and sumtau come from the caller because their state after a failure is checked; tau and
  // the log-likelihood are local because it is not.
  auto call = [&](std::vector<double> &pro, std::vector<double> &sumtau, int &e) {
    std::vector<double> tau(d.n * d.g);
    double ll = 0;
    estepmvn_(d.x.data(), &d.n, &d.p, &d.g, pro.data(), d.mu.data(),
              d.sigma.data(), tau.data(), sumtau.data(), &ll, &e);
  };
  std::vector<double> pro = d.pro, st(d.g, -2.0);
  int e = -1;
  const long count = allocations([&] { call(pro, st, e); });
  // The counting run has to succeed, otherwise the count would cover only part of the path.
  ASSERT_EQ(0, e);
  for (long nth = 1; nth <= count; ++nth) {
    // pro is both input and output: the successful counting run has replaced it, so the starting
    // proportions are restored before each round.
    pro = d.pro;
    st.assign(d.g, -2.0);
    velkora_fault_arm(nth);
    call(pro, st, e);
    velkora_fault_arm(0);
    EXPECT_EQ(VELKORA_ENOMEM, e) << "allocation " << nth;
    EXPECT_EQ(d.pro, pro) << "allocation " << nth;
    EXPECT_EQ(std::vector<double>(d.g, -2.0), st) << "allocation " << nth;
  }
#endif
}

// A failure in iteration i leaves the state of an E-step failure there: the
// trace of iterations 1..i-1 and the parameters of the M-step of i-1.
TEST(NormalFault, DriverReportsNoMemoryWithTheStateOfTheFailingIteration) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  const int itmax = 4;
  EmRun full;
  const long count = allocations([&] { full = em(itmax); });
  // Status 1 means the iteration limit was reached, so the reference trace holds all four values.
  ASSERT_EQ(1, full.err);
  for (long nth = 1; nth <= count; ++nth) {
    velkora_fault_arm(nth);
    EmRun r = em(itmax);
    velkora_fault_arm(0);
    EXPECT_EQ(VELKORA_ENOMEM, r.err) << "allocation " << nth;
    // Both 0.0 (cleared) and -2.0 (not reached) end the count. A failure in iteration 3 leaves two
    // values and then zeros, so done is 2.
    int done = 0;  // iterations whose log-likelihood was recorded
    while (done < itmax && r.trace[done] != 0.0 && r.trace[done] != -2.0) ++done;
    // Recorded values must equal the undisturbed run exactly. The remaining ones are 0.0, or still
    // -2.0 if the failure came before the trace was cleared, which is possible only with nothing
    // recorded.
    for (int j = 0; j < itmax; ++j) {
      if (j < done)
        EXPECT_EQ(full.trace[j], r.trace[j]) << "allocation " << nth << " j=" << j;
      else
        EXPECT_TRUE(r.trace[j] == 0.0 || (done == 0 && r.trace[j] == -2.0))
            << "allocation " << nth << " j=" << j;
    }
    Data start;
    // Without a completed iteration no M-step has run, so the parameters must still be the input
    // ones.
    if (done == 0) {
      EXPECT_EQ(start.mu, r.d.mu) << "allocation " << nth;
      EXPECT_EQ(start.sigma, r.d.sigma) << "allocation " << nth;
    } else {
      // A disarmed run limited to done iterations ends with the M-step of the last completed one.
      // For done = 2 that is the state in which iteration 3 started, and the same arithmetic
      // allows an exact comparison.
      EmRun ref = em(done);
      EXPECT_EQ(ref.d.mu, r.d.mu) << "allocation " << nth;
      EXPECT_EQ(ref.d.sigma, r.d.sigma) << "allocation " << nth;
    }
  }
#endif
}

TEST(NormalFault, LabelledEStepReportsNoMemory) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  Data d;
  std::vector<int> cl(d.n);
  // Labels alternate 1, 2, 1, 2, matching the shift that Data gives to odd rows.
  for (int i = 0; i < d.n; ++i) cl[i] = 1 + i % 2;
  auto call = [&](std::vector<double> &pro, std::vector<double> &sumtau, int &e) {
    std::vector<double> tau(d.n * d.g);
    double ll = 0;
    estepmvnda_(d.x.data(), &d.n, &d.p, &d.g, pro.data(), d.mu.data(),
                d.sigma.data(), tau.data(), sumtau.data(), &ll, cl.data(), &e);
  };
  std::vector<double> pro = d.pro, st(d.g, -2.0);
  int e = -1;
  const long count = allocations([&] { call(pro, st, e); });
  ASSERT_EQ(0, e);
  for (long nth = 1; nth <= count; ++nth) {
    // Both arrays are reset because a successful labelled step replaces them with label counts and
    // their shares of n.
    pro = d.pro;
    st.assign(d.g, -2.0);
    velkora_fault_arm(nth);
    call(pro, st, e);
    velkora_fault_arm(0);
    EXPECT_EQ(VELKORA_ENOMEM, e) << "allocation " << nth;
    EXPECT_EQ(d.pro, pro) << "allocation " << nth;
    EXPECT_EQ(std::vector<double>(d.g, -2.0), st) << "allocation " << nth;
  }
#endif
}

TEST(NormalFault, LabelledDriverReportsNoMemoryWithoutSums) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  Data d;
  std::vector<int> cl(d.n);
  for (int i = 0; i < d.n; ++i) cl[i] = 1 + i % 2;
  // Only the location sums and the status leave the lambda. The parameters start at zero because
  // the driver derives its starting fit from the labels.
  auto call = [&](std::vector<double> &loc, int &e) {
    std::vector<double> pro(d.g), mu(d.p * d.g), sigma(d.p * d.p * d.g), tau(d.n * d.g),
        sumtau(d.g), scat(d.p * d.p * d.g), trace(15);
    double spare = 0, ll = 0, eps = 1e-8;
    int itmax = 15;
    emmvnda_(d.x.data(), &d.n, &d.p, &d.g, &d.ct, pro.data(), mu.data(), sigma.data(),
             tau.data(), sumtau.data(), loc.data(), &spare, scat.data(), &ll, trace.data(),
             cl.data(), &itmax, &eps, &e);
  };
  std::vector<double> loc(d.p * d.g, -2.0);
  int e = -1;
  const long count = allocations([&] { call(loc, e); });
  // Stopping by the tolerance (0) and by the limit (1) both reach the closing sums, so either way
  // the count covers the whole call.
  ASSERT_TRUE(e == 0 || e == 1) << e;
  for (long nth = 1; nth <= count; ++nth) {
    loc.assign(d.p * d.g, -2.0);
    velkora_fault_arm(nth);
    call(loc, e);
    velkora_fault_arm(0);
    // The status must be the plain code wherever the allocation fails, although other start-up
    // failures are reported with 4 added.
    EXPECT_EQ(VELKORA_ENOMEM, e) << "allocation " << nth;
    // The sums are formed last, so a failure at any allocation must leave loc at its marker value.
    EXPECT_EQ(std::vector<double>(d.p * d.g, -2.0), loc) << "allocation " << nth;
  }
#endif
}

}  // namespace
