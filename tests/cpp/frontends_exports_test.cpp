// The library exports exactly Velkora's 69 routines: read the dynamic symbol
// table of the libvelkora.so this test is linked with.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "velkora_frontends.h"

namespace {

const char *const kExported[] = {
    "inverse3_", "inverse4_", "SingularityHandler", "absrng_", "myrevsort_", "oldmyrevsort_",
    "gettau_", "gettau2_", "nonzeromax_", "tau2clust_", "tau2clust2_",
    "getcov_",
    "mygammln_", "mydigamma_", "mydnorm_", "mvphin_", "mvphit_", "dnbypn_",
    "getdof_", "Tequ", "Zeroin_", "R_zeroin2",
    "denmvn_", "estepmvn_", "mstepmvn_", "emmvn_", "estepmvnda_", "scaestepmvn_", "emmvnda_",
    "denmvt", "denmvt2_", "estepmvt_", "mstepmvt_", "emmvt_", "estepmvtda_", "scaestepmvt_",
    "emmvtda_",
    "denmsn_", "denmsn2_", "estepmsn_", "mstepmsn_", "emmsn_", "estepmsnda_", "scaestepmsn_",
    "emmsnda_", "predmixdamsn_", "skew_",
    "denmst_", "denmst2_", "denmst3_", "estepmst_", "mstepmst_", "emmst_", "estepmstda_",
    "scaestepmst_", "emmstda_", "predmixdamst_",
    "tarvofit1", "tarvofit2", "initfit_", "initmvn_", "initmvt_", "initmsn_", "initmst_",
    "emskewda_", "emskewpred_", "ddmix", "tarvofdr_", "mstepmvn3_",
};

TEST(Exports, DynamicSymbolTableHoldsExactlyTheRoutines) {
  ASSERT_EQ(sizeof(kExported) / sizeof(kExported[0]), 69u);
  const std::set<std::string> want(std::begin(kExported), std::end(kExported));
  ASSERT_EQ(want.size(), 69u);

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
}

}  // namespace
