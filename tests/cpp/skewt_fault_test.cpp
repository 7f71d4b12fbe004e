// Skew-t scratch failures: every allocation of a call, made to fail in turn
// (fault-injection build, -DVELKORA_FAULT_INJECTION=ON), is reported as
// VELKORA_ENOMEM; the sanitizer build of the same tests shows nothing leaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "skewt_fixtures.hpp"
#include "velkora_skewt.h"

#ifdef VELKORA_FAULT_INJECTION
// Declared by hand with C linkage, so the signature must match the definition exactly; the
// compiler cannot check it here. The test arms 0 for a run that should succeed, and a 1-based
// position to fail that allocation.
extern "C" void velkora_fault_arm(long nth);
// Read right after an unfaulted run, where it supplies the upper bound for the positions to fail.
extern "C" long velkora_fault_count(void);
#endif

namespace {

using stfix::Model;
using stref::Vec;

#ifdef VELKORA_FAULT_INJECTION
// One routine under test; the name appears only in failure messages. run is called many times, so
// it must keep no state between calls.
struct Case {
  std::string name;
  // runs the routine on fresh outputs, returns its status
  std::function<int()> run;
};

// Builds the table the test walks. Each lambda owns its buffers and returns a plain status, where
// 0 means success.
std::vector<Case> cases() {
  // Static, so the captureless lambdas can name it and it outlives this call. It is built before
  // the test arms anything.
  static Model m = stfix::random_model("p3-g2", 91, 30, 3, 2, 1.0);
  std::vector<Case> cs;
  cs.push_back({"denmst_", [] {
                  // Work on a copy: whatever the routine writes through these pointers stays out
                  // of m, so each faulted run starts from the same input as the counting run.
                  Model c = m;
                  Vec ld(c.n * c.g);
                  // Starts nonzero, so a routine that returns without setting err fails the clean
                  // run.
                  int err = -1;
                  denmst_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(),
                          c.dof.data(), c.delta.data(), ld.data(), &err);
                  return err;
                }});
  cs.push_back({"denmst3_", [] {
                  Model c = m;
                  Vec t(c.n * c.g), a(c.n * c.g), b(c.n * c.g), d(c.n * c.g),
                      e(c.n * c.g), f(c.n * c.g), pro = {0.5, 0.5};
                  std::vector<int> flag = {1, 1};
                  double ll = 0;
                  int err = -1;
                  denmst3_(c.x.data(), &c.n, &c.p, &c.g, pro.data(), c.mu.data(),
                           c.sigma.data(), c.dof.data(), c.delta.data(), t.data(), a.data(),
                           b.data(), d.data(), e.data(), f.data(), &ll, &err, flag.data());
                  return err;
                }});
  cs.push_back({"estepmst_", [] {
                  Model c = m;
                  Vec t(c.n * c.g), a(c.n * c.g), b(c.n * c.g), d(c.n * c.g),
                      e(c.n * c.g), s1(2), s2(2), s3(2), s4(2), pro = {0.5, 0.5};
                  std::vector<int> flag = {1, 1};
                  double ll = 0;
                  int err = -1;
                  estepmst_(c.x.data(), &c.n, &c.p, &c.g, pro.data(), c.mu.data(),
                            c.sigma.data(), c.dof.data(), c.delta.data(), t.data(), a.data(),
                            b.data(), d.data(), e.data(), s1.data(), s2.data(), s3.data(),
                            s4.data(), &ll, &err, flag.data());
                  return err;
                }});
  cs.push_back({"emmst_", [] {
                  Model c = m;
                  Vec t(c.n * c.g), a(c.n * c.g), b(c.n * c.g), d(c.n * c.g),
                      e(c.n * c.g), s1(2), s2(2), s3(2), s4(2), tr(3), pro = {0.5, 0.5};
                  // tr has 3 entries to go with itmax = 3; change both together.
                  int covtype = 3, itmax = 3, err = -1;
                  double ll = 0, eps = 1e-6;
                  emmst_(c.x.data(), &c.n, &c.p, &c.g, &covtype, pro.data(), c.mu.data(),
                         c.sigma.data(), c.dof.data(), c.delta.data(), t.data(), a.data(),
                         b.data(), d.data(), e.data(), s1.data(), s2.data(), s3.data(),
                         s4.data(), &ll, tr.data(), &err, &itmax, &eps);
                  // Status 1 counts as success for this short fit; other codes pass through
                  // unchanged, so an allocation failure still reaches the test.
                  return err == 1 ? 0 : err;
                }});
  cs.push_back({"estepmstda_", [] {
                  Model c = m;
                  Vec t(c.n * c.g), a(c.n * c.g), b(c.n * c.g), d(c.n * c.g),
                      e(c.n * c.g), s1(2), s2(2), s3(2), s4(2), pro = {0.5, 0.5};
                  std::vector<int> flag = {1, 1}, clust(c.n, 1);
                  double ll = 0;
                  int err = -1;
                  estepmstda_(c.x.data(), &c.n, &c.p, &c.g, pro.data(), c.mu.data(),
                              c.sigma.data(), c.dof.data(), c.delta.data(), t.data(),
                              a.data(), b.data(), d.data(), e.data(), s1.data(), s2.data(),
                              s3.data(), s4.data(), &ll, clust.data(), &err, flag.data());
                  return err;
                }});
  cs.push_back({"predmixdamst_", [] {
                  Model c = m;
                  Vec t(c.n * c.g), pro = {0.5, 0.5};
                  int err = -1;
                  predmixdamst_(c.x.data(), &c.n, &c.p, &c.g, pro.data(), c.mu.data(),
                                c.sigma.data(), c.dof.data(), c.delta.data(), t.data(), &err);
                  return err;
                }});
  cs.push_back({"emmstda_", [] {
                  Model c = m;
                  const int ng = c.n * c.g;
                  // Sizes follow p = 3 and g = 2: loc and skw hold 3 * 2 = 6 values, sca holds 3 *
                  // 3 * 2 = 18.
                  Vec t(ng), a(ng), b(ng), d(ng), e(ng), s1(2), s2(2), s3(2), s4(2), pro(2),
                      loc(6), skw(6), sca(18), tr(3);
                  std::vector<int> clust(c.n);
                  // Labels are 1-based and alternate 1, 2, 1, 2, so both groups have members.
                  for (int i = 0; i < c.n; ++i) clust[i] = 1 + i % 2;
                  int covtype = 3, itmax = 3, err = -1;
                  double ll = 0, eps = 1e-6;
                  // Here err comes last, after itmax and eps, whereas emmst_ takes err before
                  // them.
                  emmstda_(c.x.data(), &c.n, &c.p, &c.g, &covtype, pro.data(), c.mu.data(),
                           c.sigma.data(), c.dof.data(), c.delta.data(), t.data(), a.data(),
                           b.data(), d.data(), e.data(), s1.data(), s2.data(), s3.data(),
                           s4.data(), loc.data(), skw.data(), sca.data(), &ll, tr.data(),
                           clust.data(), &itmax, &eps, &err);
                  return err == 1 ? 0 : err;
                }});
  return cs;
}
#endif

TEST(SkewtFault, EveryScratchFailureIsReported) {
#ifndef VELKORA_FAULT_INJECTION
  GTEST_SKIP() << "needs a fault-injection build";
#else
  for (const Case &c : cases()) {
    velkora_fault_arm(0);
    // The clean run must succeed first, or its allocation count would not cover the whole call.
    ASSERT_EQ(0, c.run()) << c.name;
    const long count = velkora_fault_count();
    // With a count of 0 the loop below would not run and the case would pass without testing
    // anything.
    ASSERT_GT(count, 0) << c.name;
    // A count of 3 gives three more runs, failing allocation 1, then 2, then 3.
    for (long nth = 1; nth <= count; ++nth) {
      velkora_fault_arm(nth);
      const int err = c.run();
      // Disarm before checking, so a fault that was not reached cannot hit later code.
      velkora_fault_arm(0);
      // EXPECT rather than ASSERT, so one unreported failure does not hide the remaining
      // positions.
      EXPECT_EQ(VELKORA_ENOMEM, err) << c.name << " allocation " << nth;
    }
  }
#endif
}

}  // namespace
