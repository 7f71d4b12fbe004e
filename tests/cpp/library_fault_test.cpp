// Scratch failure at every place a call obtains scratch memory
// (fault-injection build, -DVELKORA_FAULT_INJECTION=ON; `make fault`).
//
// For every exported routine, over anchor cases of every family, structure
// and code, the allocations of one clean call are counted; then the call is
// repeated with the k-th allocation failing, for every k.  A routine with a
// status must report VELKORA_ENOMEM through it (every layer passes it on
// unchanged); one without a status must leave every output as it came in.
// Under AddressSanitizer each case is also checked for leaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vkh_case.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VKH_LEAK_CHECK() __lsan_do_recoverable_leak_check()
#else
#define VKH_LEAK_CHECK() 0
#endif

#ifdef VELKORA_FAULT_INJECTION
extern "C" void velkora_fault_arm(long nth);
extern "C" long velkora_fault_count(void);

namespace {

struct FaultCase {
  std::string name;
  const vkh::Routine *rt;
  vkh::Params q;
};

std::vector<FaultCase> fault_cases(unsigned groups) {
  std::vector<FaultCase> out;
  for (const vkh::Routine *rt : vkh::in_groups(groups)) {
    vkh::Params base;
    base.n = 24; base.p = 3; base.g = 2; base.covtype = 3; base.distr = 1;
    base.itmax = 3; base.niter = 2; base.fix = 0; base.mode = 0;
    base.seed = 11u + static_cast<unsigned>(rt->id);
    std::vector<vkh::Params> qs = {base};
    if (rt->has(vkh::r::DISTR)) {
      qs.clear();
      for (int d = 1; d <= 4; ++d) { vkh::Params q = base; q.distr = d; qs.push_back(q); }
    }
    if (rt->has(vkh::r::COV)) {
      const std::size_t m = qs.size();
      for (std::size_t k = 0; k < m; ++k) { vkh::Params q = qs[k]; q.covtype = 1; qs.push_back(q); }
    }
    if (rt->has(vkh::r::FIX)) { vkh::Params q = base; q.fix = 10; qs.push_back(q); }
    {  // degenerate values reach the repair and failure paths
      vkh::Params q = qs.front(); q.mode = 1; q.seed += 1000; qs.push_back(q);
    }
    for (const vkh::Params &q : qs) {
      std::ostringstream nm;
      nm << rt->name << "(distr " << q.distr << ", covtype " << q.covtype << ", fix " << q.fix
         << ", mode " << q.mode << ")";
      out.push_back({nm.str(), rt, q});
    }
  }
  return out;
}

// Outputs a status-free routine may still write on scratch failure: the
// factorisation reports it in its LAPACK-style status.
bool enomem_slot(const vkh::Routine &rt, std::size_t arg) {
  return std::strcmp(rt.name, "inverse3_") == 0 && arg == 4;
}

// One test per group of routines, so that the groups run side by side.
class LibraryFault : public ::testing::TestWithParam<unsigned> {};

TEST_P(LibraryFault, EveryScratchFailureIsReportedAndLeaksNothing) {
  const std::vector<FaultCase> cases = fault_cases(GetParam());
  if (cases.empty()) GTEST_SKIP() << "no routine of this group built";
  long injected = 0;
  std::vector<std::string> allocating;
  for (const FaultCase &fc : cases) {
    vkh::Case clean = vkh::make_case(*fc.rt, fc.q);
    clean.snapshot();
    velkora_fault_arm(0);
    clean.call();
    const long total = velkora_fault_count();
    EXPECT_EQ("", clean.check()) << fc.name;
    if (total > 0) allocating.push_back(fc.name + ": " + std::to_string(total));
    for (long k = 1; k <= total; ++k) {
      vkh::Case c = vkh::make_case(*fc.rt, fc.q);
      c.snapshot();
      velkora_fault_arm(k);
      c.call();
      velkora_fault_arm(0);
      ++injected;
      const int s = fc.rt->status_arg();
      if (s >= 0) {
        EXPECT_EQ(VELKORA_ENOMEM, c.status())
            << fc.name << ": allocation " << k << " of " << total << " failed unreported";
      } else {
        for (std::size_t a = 0; a < c.args.size(); ++a) {
          const vkh::Buf &b = c.args[a];
          if (enomem_slot(*fc.rt, a)) {
            EXPECT_EQ(VELKORA_ENOMEM, *b.i()) << fc.name << ": allocation " << k;
            continue;
          }
          EXPECT_TRUE(b.bytes == 0 || std::memcmp(c.before[a].data(), b.p, b.bytes) == 0)
              << fc.name << ": allocation " << k << " of " << total << " failed, yet argument "
              << a + 1 << " (" << vkh::info(b.role).name << ") was written";
        }
      }
      EXPECT_EQ("", c.check()) << fc.name << ": allocation " << k;
    }
    EXPECT_EQ(0, VKH_LEAK_CHECK()) << fc.name << " leaked";
  }
  std::ostringstream os;
  for (const std::string &a : allocating) os << "  " << a << "\n";
  RecordProperty("injected", static_cast<int>(injected));
  std::printf("scratch allocations per call (%ld failures injected):\n%s", injected,
              os.str().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Groups, LibraryFault,
    ::testing::Values(vkh::kFactor | vkh::kPosterior | vkh::kSpecial | vkh::kZero,
                      vkh::kDensity, vkh::kEStep, vkh::kMStep, vkh::kDriver, vkh::kLabelled,
                      vkh::kFront, vkh::kStart));

// The counter itself: a disarmed build never fails, an armed one fails the
// chosen allocation once and then disarms.
TEST(LibraryFaultCounter, ArmingFailsExactlyTheChosenAllocation) {
  const vkh::Routine *rt = vkh::find("denmsn_");
  ASSERT_NE(rt, nullptr) << "denmsn_ is not in the catalogue";
  vkh::Params q;
  q.n = 10; q.p = 2; q.g = 2;
  vkh::Case c = vkh::make_case(*rt, q);
  velkora_fault_arm(0);
  c.call();
  const long total = velkora_fault_count();
  ASSERT_GT(total, 0);
  EXPECT_EQ(0, c.status());
  vkh::Case d = vkh::make_case(*rt, q);
  velkora_fault_arm(total + 1);
  d.call();
  velkora_fault_arm(0);
  EXPECT_EQ(0, d.status()) << "arming past the last allocation changes nothing";
}

}  // namespace
#endif
