// The library exports exactly Velkora's routines, those its headers declare
// (the generated list velkora_routines.inc): read the dynamic symbol table
// of the libvelkora.so this test is linked with.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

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

}  // namespace
