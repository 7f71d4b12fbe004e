// Scratch failure in the t family: every allocation a call makes is made to
// fail in turn (fault-injection build, -DVELKORA_FAULT_INJECTION=ON); the
// call reports VELKORA_ENOMEM.  Skipped in ordinary builds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "velkora_core.h"
#include "velkora_t.h"

#ifdef VELKORA_FAULT_INJECTION
// Arming with 0 lets a call run without an injected failure while its allocations are counted;
// arming with nth > 0 makes the nth one fail.
extern "C" void velkora_fault_arm(long nth);
extern "C" long velkora_fault_count(void);
#endif

namespace {

#ifdef VELKORA_FAULT_INJECTION
using Vec = std::vector<double>;

struct Data {
  // Members are initialised in declaration order, so n and p must stay above x and clust, whose
  // sizes come from them: 160 values and 80 labels.
  int n = 80, p = 2, g = 2, ct = 3;
  Vec x, pro{0.5, 0.5}, mu{0.2, 0.1, 3.1, -0.2}, sigma{1.5, 0, 0, 1.5, 1.5, 0, 0, 1.5},
      dof{4.0, 9.0};
  std::vector<int> clust;
  Data() : x(n * p), clust(n) {
    std::mt19937 rng(8);
    std::normal_distribution<double> z;
    for (int i = 0; i < n; ++i) {
      clust[i] = 1 + i % 2;
      // Storage is column-major, with row i, column j at i + j * n. Only the first coordinate of
      // odd rows is shifted: i = 1 gets label 2, x[1] moves by 3 and x[81] does not. The fixed
      // seed makes every Data equal, so the count from one run can serve the later ones.
      for (int j = 0; j < p; ++j) x[i + j * n] = z(rng) + 3.0 * (i % 2) * (j == 0);
    }
  }
};

// Outputs start at sentinels so that a check can tell an untouched array from a written one. The
// length 160 is n * g = 80 * 2 and must follow any change to Data.
struct FRun {
  Data d;
  Vec tau, tw, sumtau, sumtauw, dofconst, trace;
  double loglik = -1.0;
  int err = -1;
  explicit FRun(int itmax)
      : tau(160, -2.0), tw(160, -2.0), sumtau(2, -2.0), sumtauw(2, -2.0), dofconst(2, -2.0),
        trace(itmax > 0 ? itmax : 1, -2.0) {}
};

template <class F>
long allocations(F &&call) {
  velkora_fault_arm(0);
  call();
  return velkora_fault_count();
}

// Runs call(run) once to count its allocations, then with each of them
// failing; check(run, nth) inspects the failed run.
template <class Make, class Call, class Check>
void each_failure(const char *name, Make make, Call call, Check check) {
  auto first = make();
  const long count = allocations([&] { call(first); });
  // A count of 0 would skip the loop below and let the test pass without trying a single failure.
  ASSERT_GT(count, 0) << name;
  for (long nth = 1; nth <= count; ++nth) {
    // Each failure gets a fresh run, because a failed call may leave its arrays partly written.
    auto r = make();
    velkora_fault_arm(nth);
    call(r);
    // Disarm before checking, so that an armed failure does not outlast the call under test.
    velkora_fault_arm(0);
    EXPECT_EQ(VELKORA_ENOMEM, r.err) << name << " allocation " << nth;
    check(r, nth);
  }
}
#endif

TEST(TFault, DensityWritesNothing) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  for (int which = 0; which < 2; ++which) {
    each_failure(
        which ? "denmvt2_" : "denmvt", [] { return FRun(1); },
        [&](FRun &r) {
          Data &d = r.d;
          // Clearing the status first means that VELKORA_ENOMEM can only have come from the call.
          r.err = 0;
          if (which)
            denmvt2_(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), d.dof.data(),
                     r.tau.data(), r.tw.data(), &r.err);
          else
            denmvt(d.x.data(), &d.n, &d.p, &d.g, d.mu.data(), d.sigma.data(), d.dof.data(),
                   r.tau.data(), &r.err);
        },
        [](FRun &r, long nth) {
          EXPECT_EQ(Vec(160, -2.0), r.tau) << nth;
          EXPECT_EQ(Vec(160, -2.0), r.tw) << nth;
        });
  }
#endif
}

TEST(TFault, EStepsKeepProAndSums) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  for (int labelled = 0; labelled < 2; ++labelled) {
    each_failure(
        labelled ? "estepmvtda_" : "estepmvt_", [] { return FRun(1); },
        [&](FRun &r) {
          Data &d = r.d;
          if (labelled)
            estepmvtda_(d.x.data(), &d.n, &d.p, &d.g, d.pro.data(), d.mu.data(), d.sigma.data(),
                        d.dof.data(), r.tau.data(), r.tw.data(), r.sumtau.data(),
                        r.sumtauw.data(), r.dofconst.data(), &r.loglik, d.clust.data(), &r.err);
          else
            estepmvt_(d.x.data(), &d.n, &d.p, &d.g, d.pro.data(), d.mu.data(), d.sigma.data(),
                      d.dof.data(), r.tau.data(), r.tw.data(), r.sumtau.data(), r.sumtauw.data(),
                      r.dofconst.data(), &r.loglik, &r.err);
        },
        [](FRun &r, long nth) {
          EXPECT_EQ((Vec{0.5, 0.5}), r.d.pro) << nth;
          EXPECT_EQ(Vec(2, -2.0), r.sumtau) << nth;
          EXPECT_EQ(Vec(2, -2.0), r.dofconst) << nth;
        });
  }
#endif
}

// The driver stops as after an E-step failure: the trace is zero from the
// failing iteration on (or untouched when the failure precedes the loop).
TEST(TFault, DriversReportNoMemory) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  constexpr int itmax = 5;
  each_failure(
      "emmvt_", [] { return FRun(5); },
      [&](FRun &r) {
        Data &d = r.d;
        int it = itmax;
        double eps = 0.0;
        emmvt_(d.x.data(), &d.n, &d.p, &d.g, &d.ct, d.pro.data(), d.mu.data(), d.sigma.data(),
               d.dof.data(), r.tau.data(), r.tw.data(), r.sumtau.data(), r.sumtauw.data(),
               r.dofconst.data(), &r.loglik, r.trace.data(), &r.err, &it, &eps);
      },
      [&](FRun &r, long nth) {
        // An untouched first entry means that the failure came before the loop, so the whole trace
        // must still hold the sentinel.
        if (r.trace[0] == -2.0) {
          EXPECT_EQ(Vec(itmax, -2.0), r.trace) << nth;
          return;
        }
        // Find the first zero entry. A trace {a, b, 0, 0, 0} with a and b nonzero gives i = 2; the
        // entries from there to the end must be zero too.
        int i = 0;
        while (i < itmax && r.trace[i] != 0.0) ++i;
        EXPECT_LT(i, itmax) << nth;
        for (; i < itmax; ++i) EXPECT_EQ(r.trace[i], 0.0) << nth;
      });
  each_failure(
      "emmvtda_", [] { return FRun(30); },
      [&](FRun &r) {
        Data &d = r.d;
        int it = 30;
        double eps = 1e-8, spare = 0;
        // Sized p * g = 4 and p * p * g = 8. They are local to the call, so the check on them has
        // to sit here and not in the check function.
        Vec locsum(4, -3.0), scatsum(8, -3.0);
        emmvtda_(d.x.data(), &d.n, &d.p, &d.g, &d.ct, d.pro.data(), d.mu.data(),
                 d.sigma.data(), d.dof.data(), r.tau.data(), r.tw.data(), r.sumtau.data(),
                 r.sumtauw.data(), r.dofconst.data(), locsum.data(), &spare, scatsum.data(),
                 &r.loglik, r.trace.data(), d.clust.data(), &it, &eps, &r.err);
        // Written as an implication because the counting run also comes through here, and it may
        // fill locsum.
        EXPECT_TRUE(r.err != VELKORA_ENOMEM || locsum == Vec(4, -3.0)) << "sums after a failure";
      },
      [](FRun &, long) {});
#endif
}

}  // namespace
