// The library exports exactly Velkora's routines, those its headers declare
// (the generated list velkora_routines.inc): read the dynamic symbol table
// of the libvelkora.so this test is linked with.  And the reliability
// harness describes each of them as declared -- argument count and types
// agree with each declaration, every declared routine is described exactly
// once -- and a plausible call of each routine keeps its contract (inputs
// untouched, status from its own table).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"
#include "vkh_case.hpp"

namespace {

// Every declared routine; naming one that is not declared does not compile.
struct Declared {
  const char *name;
  void (*address)();
};
const Declared kDeclared[] = {
#define VK_ROUTINE(name) {#name, reinterpret_cast<void (*)()>(&name)},
#include "velkora_routines.inc"
#undef VK_ROUTINE
};

TEST(Exports, DynamicSymbolTableHoldsExactlyTheRoutines) {
  std::set<std::string> want;
  for (const Declared &d : kDeclared) EXPECT_TRUE(want.insert(d.name).second) << "twice: " << d.name;
  ASSERT_FALSE(want.empty());

  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void *>(&tarvofit1), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const std::string cmd = std::string("nm -D --defined-only '") + info.dli_fname + "'";
  FILE *pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> have;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    const auto cut = s.find_last_of(' ');
    std::string name = cut == std::string::npos ? s : s.substr(cut + 1);
    name = name.substr(0, name.find('@'));
    if (name.empty()) continue;
#ifdef VELKORA_FAULT_INJECTION
    if (name.rfind("velkora_fault_", 0) == 0) continue;  // test-build hooks
#endif
    have.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0) << cmd;
  for (const std::string &w : want) EXPECT_TRUE(have.count(w)) << "missing: " << w;
  for (const std::string &h : have) EXPECT_TRUE(want.count(h)) << "not a Velkora routine: " << h;
  // and each declaration resolves to the library's symbol of its own name
  for (const Declared &d : kDeclared) {
    Dl_info at{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(d.address), &at), 0) << d.name;
    EXPECT_STREQ(info.dli_fname, at.dli_fname) << d.name;
    EXPECT_STREQ(d.name, at.dli_sname) << d.name;
  }
}

TEST(LibraryCatalogue, RolesMatchTheDeclarations) {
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

TEST(LibraryCatalogue, PlausibleCallsKeepTheirContract) {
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
