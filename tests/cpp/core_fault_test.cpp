// Scratch failure in the core routines (fault-injection build,
// -DVELKORA_FAULT_INJECTION=ON): every allocation a call makes is made to
// fail in turn; routines with a status report VELKORA_ENOMEM, and all of
// them leave their outputs as they came in, since scratch is obtained before
// anything is written.  Skipped in ordinary builds.
#include <gtest/gtest.h>

#include <vector>

#include "velkora_core.h"

#ifdef VELKORA_FAULT_INJECTION
// Arming with nth makes the nth allocation from then on fail. Arming with 0 lets every one succeed
// and restarts the count that velkora_fault_count() returns.
extern "C" void velkora_fault_arm(long nth);
extern "C" long velkora_fault_count(void);
#endif

namespace {

#ifdef VELKORA_FAULT_INJECTION
// Dry run with no failure armed. Its result is the upper end of the nth loops below, so call must
// take the same path, on the same input values, as the armed runs do.
template <class F>
long allocations(F &&call) {
  velkora_fault_arm(0);
  call();
  return velkora_fault_count();
}

TEST(CoreFault, Inverse3ReportsEnomemAndWritesNothingElse) {
  // The first two rows are equal, so the determinant is 0 and the input is singular.
  const std::vector<double> s = {1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 2.0};
  auto call = [&](std::vector<double> &linv, double &det, int &info, int &nrep,
                  std::vector<int> &rep) {
    // A fresh copy for each call, because inverse3_ takes the matrix through a non-const pointer
    // and every pass must start from the same values.
    std::vector<double> sm = s;
    int p = 3;
    inverse3_(sm.data(), linv.data(), &det, &p, &info, &nrep, rep.data());
  };
  std::vector<double> linv(9, -5.0);
  std::vector<int> rep(3, -5);
  double det = -5.0;
  int info = -5, nrep = -5;
  const long count = allocations([&] { call(linv, det, info, nrep, rep); });
  // Without this check a count of 0 would leave the loop below empty and the test would pass
  // having failed no allocation.
  ASSERT_GT(count, 0);
  EXPECT_EQ(0, info);
  for (long nth = 1; nth <= count; ++nth) {
    std::vector<double> l(9, -5.0);
    std::vector<int> r(3, -5);
    double d = -5.0;
    int i = -5, nr = -5;
    velkora_fault_arm(nth);
    call(l, d, i, nr, r);
    // Disarm before the checks, so that a failure still pending cannot hit a later call.
    velkora_fault_arm(0);
    EXPECT_EQ(VELKORA_ENOMEM, i) << "allocation " << nth;
    EXPECT_EQ(-5, nr) << "allocation " << nth;
    EXPECT_EQ(-5.0, d) << "allocation " << nth;
    EXPECT_EQ(std::vector<double>(9, -5.0), l) << "allocation " << nth;
    EXPECT_EQ(std::vector<int>(3, -5), r) << "allocation " << nth;
  }
  // The 1 x 1 case needs no scratch.
  double one = 4.0, l1 = 0.0, d1 = 0.0;
  int p1 = 1, i1 = -1, n1 = -1, r1 = -1;
  EXPECT_EQ(0, allocations([&] { inverse3_(&one, &l1, &d1, &p1, &i1, &n1, &r1); }));
}

TEST(CoreFault, Inverse4AndSingularityHandlerWriteNothing) {
  // Singular as well: 1 * 1 - 1 * 1 = 0. inverse4_ and SingularityHandler take no status argument,
  // so a failed allocation can only be seen here by the outputs keeping their -5 marks.
  std::vector<double> s = {1.0, 1.0, 1.0, 1.0};
  int p = 2;
  const long c4 = allocations([&] {
    std::vector<double> l(4);
    std::vector<int> r(2);
    int nr = 0;
    inverse4_(s.data(), l.data(), &p, &nr, r.data());
  });
  for (long nth = 1; nth <= c4; ++nth) {
    std::vector<double> l(4, -5.0);
    std::vector<int> r(2, -5);
    int nr = -5;
    velkora_fault_arm(nth);
    inverse4_(s.data(), l.data(), &p, &nr, r.data());
    velkora_fault_arm(0);
    EXPECT_EQ(-5, nr) << "inverse4_ allocation " << nth;
    EXPECT_EQ(std::vector<double>(4, -5.0), l) << "inverse4_ allocation " << nth;
  }
  const long ch = allocations([&] {
    std::vector<double> w = {1.0, 0.0, 0.0, 0.0}, f(4);
    std::vector<int> r(2);
    int nr = 0;
    SingularityHandler(s.data(), w.data(), f.data(), &p, &nr, r.data(), 1e-4);
  });
  ASSERT_GT(ch, 0);
  for (long nth = 1; nth <= ch; ++nth) {
    // w is passed non-const next to the output f, so it is rebuilt for each pass and checked
    // against its starting values as well.
    std::vector<double> w = {1.0, 0.0, 0.0, 0.0}, f(4, -5.0);
    std::vector<int> r(2, -5);
    int nr = -5;
    velkora_fault_arm(nth);
    SingularityHandler(s.data(), w.data(), f.data(), &p, &nr, r.data(), 1e-4);
    velkora_fault_arm(0);
    EXPECT_EQ(-5, nr) << "SingularityHandler allocation " << nth;
    EXPECT_EQ(std::vector<double>({1.0, 0.0, 0.0, 0.0}), w) << "allocation " << nth;
    EXPECT_EQ(std::vector<double>(4, -5.0), f) << "allocation " << nth;
  }
}

TEST(CoreFault, PosteriorRoutinesReportEnomemAndWriteNothing) {
  const std::vector<double> ld = {-1.0, -2.0, -3.0, -4.0};
  std::vector<double> pro = {0.4, 0.6};
  for (int second = 0; second < 2; ++second) {
    // tau carries the log-densities in and the result out through one array, so "nothing written"
    // means that it still equals ld, not a sentinel.
    auto call = [&](std::vector<double> &tau, double &ll, int &err) {
      int n = 2, g = 2;
      if (second)
        gettau2_(tau.data(), pro.data(), &ll, &n, &g, &err);
      else
        gettau_(tau.data(), pro.data(), &ll, &n, &g, &err);
    };
    std::vector<double> t0 = ld;
    double ll0 = 0;
    int e0 = -1;
    const long count = allocations([&] { call(t0, ll0, e0); });
    ASSERT_GT(count, 0);
    for (long nth = 1; nth <= count; ++nth) {
      std::vector<double> t = ld;
      double ll = -5.0;
      int err = -5;
      velkora_fault_arm(nth);
      call(t, ll, err);
      velkora_fault_arm(0);
      EXPECT_EQ(VELKORA_ENOMEM, err) << "variant " << second << " allocation " << nth;
      EXPECT_EQ(-5.0, ll) << "variant " << second << " allocation " << nth;
      EXPECT_EQ(ld, t) << "variant " << second << " allocation " << nth;
    }
  }
}

TEST(CoreFault, ScratchFreeRoutinesAllocateNothing) {
  std::vector<double> s = {2, 1, 1, 2, 6, 3, 3, 6}, w = {3, 1};
  int n = 4, p = 2, g = 2, ct = 1;
  EXPECT_EQ(0, allocations([&] { getcov_(s.data(), w.data(), &n, &p, &g, &ct); }));
  // The equation divided by n = 4 is 7.5 (log h - psi(h) + 1) - 3.75 with h = nu/2. Since log h >
  // psi(h), it stays above 3.75 and has no root.
  std::vector<double> st = {30.0}, dc = {-15.0}, dof = {0.0};
  double up = 200.0;
  int one = 1;
  EXPECT_EQ(0, allocations([&] { getdof_(&n, &one, st.data(), dc.data(), dof.data(), &up); }));
  std::vector<double> tau = {0.2, 0.8};
  std::vector<int> cl(1);
  int n1 = 1;
  // p is reused as the number of components: one observation with two columns of tau, and one
  // label to write.
  EXPECT_EQ(0, allocations([&] { tau2clust_(tau.data(), &n1, &p, cl.data()); }));
}
#else
// Keeps the suite visible as skipped in ordinary builds, where the arm and count hooks are not
// declared.
TEST(CoreFault, NeedsFaultInjectionBuild) { GTEST_SKIP() << "build with -DVELKORA_FAULT_INJECTION=ON"; }
#endif

}  // namespace
