// Reliability: the harness's description of every exported routine matches
// the library -- argument count and types agree with each declaration, and
// every declared routine (velkora_routines.inc) is described exactly once --
// and a plausible call of each routine keeps its contract (inputs untouched,
// status from its own table).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vkh_case.hpp"

namespace {

TEST(ReliabilityCatalogue, RolesMatchTheDeclarations) {
  for (const vkh::Routine &rt : vkh::catalogue()) {
    ASSERT_EQ(rt.sig.size(), rt.roles.size()) << rt.name << ": argument count";
    for (std::size_t k = 0; k < rt.sig.size(); ++k)
      EXPECT_EQ(static_cast<int>(rt.sig[k]), static_cast<int>(vkh::info(rt.roles[k]).type))
          << rt.name << ": type of argument " << k + 1;
  }
  std::map<std::string, int> entries;
  for (const vkh::Routine &rt : vkh::catalogue()) ++entries[rt.name];
  const char *const declared[] = {
#define VK_ROUTINE(name) #name,
#include "velkora_routines.inc"
#undef VK_ROUTINE
  };
  for (const char *name : declared) EXPECT_EQ(1, entries[name]) << name << ": catalogue entries";
  EXPECT_EQ(sizeof declared / sizeof declared[0], vkh::catalogue().size());
}

TEST(ReliabilityCatalogue, PlausibleCallsKeepTheirContract) {
  for (const vkh::Routine *rt : vkh::in_groups(~0u))
    for (int mode = 0; mode < 4; ++mode)
      for (int g : {1, 3}) {
        vkh::Params q;
        q.n = 25; q.p = 2; q.g = g; q.covtype = 1 + mode; q.distr = 1 + mode; q.itmax = 22;
        q.mode = mode; q.seed = 3u + static_cast<unsigned>(mode);
        vkh::Case c = vkh::make_case(*rt, q);
        c.snapshot();
        c.call();
        EXPECT_EQ("", c.check()) << rt->name << " mode " << mode << " g " << g;
      }
}

}  // namespace
