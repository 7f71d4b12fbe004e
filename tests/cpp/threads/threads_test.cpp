// Results that do not depend on the number of threads: every family's
// density, E-step, M-step, EM driver and labelled-data fit, the posterior
// step and the partition, run with 1, 2, 7 and 15 threads on data of
// several chunks (the last one short), give the same bits in every output
// and status.  The starts include a component that is dropped (too far
// from the data to keep two observations' weight) and a scale matrix that
// the factorisation must repair (a variable of zero variance).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "parallel.hpp"
#include "velkora_core.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

extern "C" void vk_set_threads(int *n);  // src/core/parallel.cpp

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

// Data: n observations of p = 3 variables from three groups; the start has
// g = 3 components, the second one far from every observation.
struct Start {
  int n = 2 * 2048 + 1000, p = 3, g = 3;
  Vec x, pro, mu, sigma, dof, delta;
  IVec clust;
  explicit Start(bool repaired) {
    std::mt19937 rng(11);
    std::normal_distribution<double> z(0.0, 1.0);
    x.resize(static_cast<size_t>(n) * p);
    clust.resize(n);
    for (int i = 0; i < n; ++i) {
      const int k = i % 3;
      clust[i] = k == 1 ? 3 : k + 1;
      for (int j = 0; j < p; ++j)
        x[i + j * n] = 4.0 * k * (j == 0) + z(rng) * (1.0 + 0.3 * j) + 0.5 * std::fabs(z(rng));
    }
    pro = {0.5, 0.1, 0.4};
    mu = {0.0, 0.0, 0.0, 1e3, 1e3, 1e3, 4.0, 0.0, 0.0};
    sigma.assign(static_cast<size_t>(p) * p * g, 0.0);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) sigma[j * (p + 1) + k * p * p] = 1.0 + 0.2 * j;
    sigma[0 * p + 1 + 0] = sigma[1 * p + 0] = 0.3;  // component 1 correlated
    if (repaired) sigma[2 * (p + 1) + 2 * p * p] = 0.0;  // component 3: zero variance
    dof = {5.0, 8.0, 12.0};
    delta = {0.5, 0.2, -0.1, 0.0, 0.0, 0.0, -0.4, 0.3, 0.2};
  }
};

// Every output of one call, flattened (integers as doubles).
using Run = std::function<Vec(const Start &)>;

struct Case {
  std::string name;
  Run run;
};

Vec cat(std::initializer_list<const Vec *> vs, std::initializer_list<int> is = {}) {
  Vec out;
  for (const Vec *v : vs) out.insert(out.end(), v->begin(), v->end());
  for (int i : is) out.push_back(i);
  return out;
}

Vec fit_normal(const Start &s, int covtype) {
  Vec x = s.x, pro = s.pro, mu = s.mu, sigma = s.sigma;
  int n = s.n, p = s.p, g = s.g, it = 6, err = 0;
  Vec tau(static_cast<size_t>(n) * g), sumtau(g), ll(1), tr(it);
  double eps = 1e-12;
  emmvn_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
         tau.data(), sumtau.data(), ll.data(), tr.data(), &err, &it, &eps);
  return cat({&pro, &mu, &sigma, &tau, &sumtau, &ll, &tr}, {err});
}

Vec fit_t(const Start &s, int covtype) {
  Vec x = s.x, pro = s.pro, mu = s.mu, sigma = s.sigma, dof = s.dof;
  int n = s.n, p = s.p, g = s.g, it = 4, err = 0;
  Vec tau(static_cast<size_t>(n) * g), tw(tau.size()), sumtau(g), sumtauw(g),
      dofc(g), ll(1), tr(it);
  double eps = 1e-12;
  emmvt_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
         dof.data(), tau.data(), tw.data(), sumtau.data(), sumtauw.data(),
         dofc.data(), ll.data(), tr.data(), &err, &it, &eps);
  return cat({&pro, &mu, &sigma, &dof, &tau, &tw, &sumtau, &sumtauw, &dofc, &ll, &tr},
             {err});
}

Vec fit_msn(const Start &s, int covtype) {
  Vec x = s.x, pro = s.pro, mu = s.mu, sigma = s.sigma, delta = s.delta;
  int n = s.n, p = s.p, g = s.g, it = 4, err = 0;
  Vec tau(static_cast<size_t>(n) * g), ew(tau.size()), ew2(tau.size()), sumtau(g),
      sumew2(g), ll(1), tr(it);
  double eps = 1e-12;
  emmsn_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
         delta.data(), tau.data(), ew.data(), ew2.data(), sumtau.data(),
         sumew2.data(), ll.data(), tr.data(), &err, &it, &eps);
  return cat({&pro, &mu, &sigma, &delta, &tau, &ew, &ew2, &sumtau, &sumew2, &ll, &tr},
             {err});
}

Vec fit_mst(const Start &s, int covtype) {
  Vec x = s.x, pro = s.pro, mu = s.mu, sigma = s.sigma, dof = s.dof,
      delta = s.delta;
  int n = s.n, p = s.p, g = s.g, it = 3, err = 0;
  const size_t ng = static_cast<size_t>(n) * g;
  Vec tau(ng), ew(ng), dt(ng), ewu(ng), ewu2(ng), sumtau(g), sumew(g), sumewu2(g),
      dofc(g), ll(1), tr(it);
  double eps = 1e-12;
  emmst_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
         dof.data(), delta.data(), tau.data(), ew.data(), dt.data(), ewu.data(),
         ewu2.data(), sumtau.data(), sumew.data(), sumewu2.data(), dofc.data(),
         ll.data(), tr.data(), &err, &it, &eps);
  return cat({&pro, &mu, &sigma, &dof, &delta, &tau, &ew, &dt, &ewu, &ewu2, &sumtau,
              &sumew, &sumewu2, &dofc, &ll, &tr},
             {err});
}

Vec fit_normal_labelled(const Start &s, int covtype) {
  Vec x = s.x, pro = s.pro, mu = s.mu, sigma = s.sigma;
  IVec clust = s.clust;
  int n = s.n, p = s.p, g = s.g, it = 14, err = 0;
  Vec tau(static_cast<size_t>(n) * g), sumtau(g), locsum(p * g), spare(p * g),
      scatsum(p * p * g), ll(1), tr(it);
  double eps = 1e-12;
  emmvnda_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
           tau.data(), sumtau.data(), locsum.data(), spare.data(), scatsum.data(),
           ll.data(), tr.data(), clust.data(), &it, &eps, &err);
  return cat({&pro, &mu, &sigma, &tau, &sumtau, &locsum, &scatsum, &ll, &tr}, {err});
}

Vec density_mst(const Start &s, int) {
  Vec x = s.x, mu = s.mu, sigma = s.sigma, dof = s.dof, delta = s.delta;
  int n = s.n, p = s.p, g = s.g, err = 0;
  Vec ld(static_cast<size_t>(n) * g);
  denmst_(x.data(), &n, &p, &g, mu.data(), sigma.data(), dof.data(), delta.data(),
          ld.data(), &err);
  return cat({&ld}, {err});
}

// The posterior step with a row of no non-zero term in the third chunk:
// the rows before it converted, the rest untouched, loglik over the rows
// before it.
Vec posterior_failing(const Start &s, int) {
  int n = s.n, g = s.g, err = 0;
  Vec tau(static_cast<size_t>(n) * g);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < g; ++k) tau[i + k * n] = -0.5 * (s.x[i] - k) * (s.x[i] - k) - k;
  const int bad = 2 * 2048 + 17;
  for (int k = 0; k < g; ++k) tau[bad + k * n] = 0.0;
  Vec pro = s.pro, ll(1);
  gettau_(tau.data(), pro.data(), ll.data(), &n, &g, &err);
  return cat({&tau, &ll}, {err});
}

// The hard partition of a posterior matrix with ties (values on a grid of
// 0.25) and NaN entries (every 97th), its labels as outputs.
Vec partition(const Start &s, int) {
  int n = s.n, g = s.g;
  Vec tau(static_cast<size_t>(n) * g);
  for (size_t e = 0; e < tau.size(); ++e)
    tau[e] = e % 97 == 5 ? std::nan("") : 0.25 * std::floor(std::fabs(s.x[e % s.x.size()]) * 2.0);
  IVec cl(n, -1);
  tau2clust_(tau.data(), &n, &g, cl.data());
  return Vec(cl.begin(), cl.end());
}

bool same_bits(double a, double b) {
  std::uint64_t u, v;
  std::memcpy(&u, &a, 8);
  std::memcpy(&v, &b, 8);
  return u == v;
}

struct Restore {
  ~Restore() { vk::par::set_threads(1); }
};

TEST(Threads, SameBitsForAnyNumberOfThreads) {
  const Start plain(false), repaired(true);
  std::vector<Case> cases;
  for (int ct = 1; ct <= 5; ++ct) {
    const std::string c = " covtype " + std::to_string(ct);
    cases.push_back({"normal EM" + c, [ct](const Start &s) { return fit_normal(s, ct); }});
    cases.push_back({"normal labelled" + c,
                     [ct](const Start &s) { return fit_normal_labelled(s, ct); }});
  }
  for (int ct : {1, 3, 4}) {
    const std::string c = " covtype " + std::to_string(ct);
    cases.push_back({"t EM" + c, [ct](const Start &s) { return fit_t(s, ct); }});
    cases.push_back({"skew-normal EM" + c, [ct](const Start &s) { return fit_msn(s, ct); }});
    cases.push_back({"skew-t EM" + c, [ct](const Start &s) { return fit_mst(s, ct); }});
  }
  cases.push_back({"skew-t density", [](const Start &s) { return density_mst(s, 0); }});
  cases.push_back({"posterior, failing row",
                   [](const Start &s) { return posterior_failing(s, 0); }});
  cases.push_back({"partition", [](const Start &s) { return partition(s, 0); }});
  Restore restore;
  for (const Case &c : cases)
    for (const Start *s : {&plain, &repaired}) {
      const std::string name = c.name + (s == &repaired ? ", repaired start" : "");
      vk::par::set_threads(1);
      const Vec ref = c.run(*s);
      // The drivers ran their iterations (status 0 or 1, the last output):
      // the comparison is of fits, not of early failures.
      if (c.name.find(" EM") != std::string::npos) {
        EXPECT_TRUE(ref.back() == 0.0 || ref.back() == 1.0) << name << ": status " << ref.back();
      }
      for (int t : {2, 7, 15}) {
        vk::par::set_threads(t);
        const Vec got = c.run(*s);
        ASSERT_EQ(got.size(), ref.size()) << name;
        size_t diff = 0;
        while (diff < got.size() && same_bits(got[diff], ref[diff])) ++diff;
        EXPECT_EQ(diff, got.size()) << name << ", " << t << " threads: first "
                                    << "difference at output " << diff;
      }
    }
}

// The setting: 1 until set, clamped to [1, kMaxThreads]; the internal
// entry point returns the setting it replaced.
TEST(Threads, Setting) {
  Restore restore;
  EXPECT_EQ(vk::par::threads(), 1);
  int n = 4;
  vk_set_threads(&n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(vk::par::threads(), 4);
  n = 0;
  vk_set_threads(&n);
  EXPECT_EQ(vk::par::threads(), 1);
  vk::par::set_threads(100000);
  EXPECT_EQ(vk::par::threads(), vk::par::kMaxThreads);
}

}  // namespace
