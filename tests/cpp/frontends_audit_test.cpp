// Audit checks across the unlabelled EM drivers and the front ends: exact
// behaviour on bad counts, argument hand-over, orders of operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace {

constexpr double kSent = 17.25;
constexpr int kLen = 256;  // larger than any array the counts could ask for

// One storage block per argument position, all filled with a sentinel.
struct Store {
  std::vector<double> d[20];
  std::vector<int> clust;
  double loglik = kSent;
  int error = 42;
  Store() {
    for (auto &v : d) v.assign(kLen, kSent);
    clust.assign(kLen, -3);
  }
  bool untouched() const {
    for (const auto &v : d)
      for (double e : v)
        if (std::memcmp(&e, &kSent, sizeof e) != 0) return false;
    for (int c : clust)
      if (c != -3) return false;
    return loglik == kSent;
  }
};

struct Driver {
  const char *name;
  std::function<void(Store &, int *, int *, int *, int *, int *, double *)> call;
};

// The five unlabelled drivers with their argument lists.
const Driver kDrivers[] = {
    {"emmvn_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmvn_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[4].data(), s.d[5].data(), &s.loglik, s.d[6].data(), &s.error, itmax,
              eps);
     }},
    {"emmvt_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmvt_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[7].data(), s.d[4].data(), s.d[8].data(), s.d[5].data(), s.d[9].data(),
              s.d[10].data(), &s.loglik, s.d[6].data(), &s.error, itmax, eps);
     }},
    {"emmsn_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmsn_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[11].data(), s.d[4].data(), s.d[8].data(), s.d[12].data(), s.d[5].data(),
              s.d[9].data(), &s.loglik, s.d[6].data(), &s.error, itmax, eps);
     }},
    {"emmst_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmst_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[7].data(), s.d[11].data(), s.d[4].data(), s.d[8].data(), s.d[12].data(),
              s.d[13].data(), s.d[14].data(), s.d[5].data(), s.d[9].data(),
              s.d[15].data(), s.d[10].data(), &s.loglik, s.d[6].data(), &s.error, itmax,
              eps);
     }},
    {"tarvofdr_",
     [](Store &s, int *n, int *p, int *g, int *, int *itmax, double *eps) {
       int fix = 10;
       tarvofdr_(s.d[0].data(), n, p, g, &fix, s.d[1].data(), s.d[2].data(),
                 s.d[3].data(), s.d[4].data(), s.d[5].data(), &s.loglik, s.d[6].data(),
                 s.clust.data(), &s.error, itmax, eps);
     }},
};

// Bad counts are not reported and leave every output as it came in: the
// status is cleared to 0 and nothing else is written, for every driver alike.
TEST(DriverAudit, BadCountsClearStatusAndWriteNothingElse) {
  struct Case {
    const char *name;
    int n, p, g, itmax;
  };
  const Case cases[] = {
      {"g0", 4, 2, 0, 3},       {"gneg", 4, 2, -2, 3}, {"n0", 0, 2, 2, 3},
      {"nneg", -5, 2, 2, 3},    {"p0", 4, 0, 2, 3},    {"pneg", 4, -1, 2, 3},
      {"all0", 0, 0, 0, 3},     {"g0 itmax0", 4, 2, 0, 0}, {"n0 itmax25", 0, 2, 2, 25},
  };
  for (const Driver &d : kDrivers)
    for (const Case &c : cases) {
      Store s;
      int n = c.n, p = c.p, g = c.g, ct = 3, itmax = c.itmax;
      double eps = 1e-6;
      d.call(s, &n, &p, &g, &ct, &itmax, &eps);
      EXPECT_EQ(0, s.error) << d.name << " " << c.name;
      EXPECT_TRUE(s.untouched()) << d.name << " " << c.name;
    }
}

}  // namespace
