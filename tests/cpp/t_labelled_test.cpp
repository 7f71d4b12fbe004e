// t fitting from labelled data: estepmvtda_, scaestepmvt_.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "t_helpers_test.hpp"
#include "velkora_t.h"

namespace {

using tt::Vec;

struct LState {
  std::string name;
  int n, p, g, covtype;
  Vec x, pro, mu, sigma, dof;
  std::vector<int> clust;
  Vec tau, tw, sumtau, sumtauw, dofconst, locsum, spare, scatsum, lktrace;
  double loglik = -123.0;
  int error = -5;
  Vec tmu;
};

LState make_lstate(const std::string &name, int n, int p, int g, int covtype, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  LState s;
  s.name = name;
  s.n = n, s.p = p, s.g = g, s.covtype = covtype;
  Vec tpro(g, 1.0 / g), tsig, tdof;
  for (int k = 0; k < g; ++k) {
    for (int j = 0; j < p; ++j) s.tmu.push_back(3.0 * k + z(rng));
    Vec m = tt::rspd(p, 1.0, rng);
    tsig.insert(tsig.end(), m.begin(), m.end());
    tdof.push_back(3.0 + 5.0 * k);
  }
  tt::Sample smp = tt::rmixt(n, p, tpro, s.tmu, tsig, tdof, rng);
  s.x = smp.x;
  s.clust = smp.label;
  const size_t ng = static_cast<size_t>(n) * g;
  s.pro.assign(g, -1.0);
  s.mu.assign(static_cast<size_t>(p) * g, -1.0);
  s.sigma.assign(static_cast<size_t>(p) * p * g, -1.0);
  s.dof.assign(g, -1.0);
  s.tau.assign(ng, -1.0);
  s.tw.assign(ng, -1.0);
  s.sumtau.assign(g, -1.0);
  s.sumtauw = s.dofconst = s.sumtau;
  s.locsum.assign(static_cast<size_t>(p) * g, -1.0);
  s.spare.assign(1, -1.0);
  s.scatsum.assign(static_cast<size_t>(p) * p * g, -1.0);
  return s;
}

std::vector<LState> lstates() {
  return {make_lstate("p1_g2_cov3", 120, 1, 2, 3, 1), make_lstate("p2_g3_cov3", 300, 2, 3, 3, 2),
          make_lstate("p3_g2_cov1", 200, 3, 2, 1, 3), make_lstate("p2_g2_cov5", 150, 2, 2, 5, 4)};
}

void estep_da(LState &s) {
  estepmvtda_(s.x.data(), &s.n, &s.p, &s.g, s.pro.data(), s.mu.data(), s.sigma.data(),
              s.dof.data(), s.tau.data(), s.tw.data(), s.sumtau.data(), s.sumtauw.data(),
              s.dofconst.data(), &s.loglik, s.clust.data(), &s.error);
}

// Parameters to evaluate at: the labelled data's own moments.
LState with_parameters(LState s) {
  for (int k = 0; k < s.g; ++k) {
    s.pro[k] = 1.0 / s.g;
    s.dof[k] = 4.0 + k;
    for (int j = 0; j < s.p; ++j) s.mu[j + k * s.p] = s.tmu[j + k * s.p] + 0.1;
    for (int e = 0; e < s.p * s.p; ++e) s.sigma[e + k * s.p * s.p] = e % (s.p + 1) == 0 ? 1.5 : 0.2;
  }
  return s;
}

bool same(const Vec &a, const Vec &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 8) == 0;
}

// Independent classification sums in long double.
void check_sums(const LState &s, const std::string &name) {
  for (int k = 0; k < s.g; ++k) {
    for (int j = 0; j < s.p; ++j) {
      long double v = 0;
      for (int i = 0; i < s.n; ++i)
        v += (long double)s.x[i + j * s.n] * s.tau[i + k * s.n] * s.tw[i + k * s.n];
      EXPECT_NEAR(s.locsum[j + k * s.p], (double)v, 1e-11 * (1 + std::fabs((double)v))) << name;
    }
    for (int r = 0; r < s.p; ++r)
      for (int c = 0; c < s.p; ++c) {
        long double v = 0;
        for (int i = 0; i < s.n; ++i)
          v += ((long double)s.x[i + r * s.n] - s.mu[r + k * s.p]) *
               (s.x[i + c * s.n] - s.mu[c + k * s.p]) * s.tau[i + k * s.n] * s.tw[i + k * s.n];
        const double got = s.scatsum[r + c * s.p + k * s.p * s.p];
        EXPECT_NEAR(got, (double)v, 1e-10 * (1 + std::fabs((double)v))) << name;
        EXPECT_EQ(got, s.scatsum[c + r * s.p + k * s.p * s.p]) << name << " symmetric";
      }
  }
}

// The log-likelihood is that of the unlabelled mixture (as estepmvt_ gives
// it); tau becomes the indicators, the sums are formed from them, and
// labels outside 1..g belong to no component.
TEST(TLabelledEStep, IndicatorsCountsAndMixtureLikelihood) {
  for (auto s0 : lstates()) {
    LState s = with_parameters(s0);
    s.clust[0] = 0;
    s.clust[1] = s.g + 1;
    s.clust[2] = -4;
    LState u = s;
    estepmvt_(u.x.data(), &u.n, &u.p, &u.g, u.pro.data(), u.mu.data(), u.sigma.data(),
              u.dof.data(), u.tau.data(), u.tw.data(), u.sumtau.data(), u.sumtauw.data(),
              u.dofconst.data(), &u.loglik, &u.error);
    estep_da(s);
    ASSERT_EQ(s.error, 0) << s.name;
    EXPECT_EQ(s.loglik, u.loglik) << s.name;
    EXPECT_TRUE(same(s.tw, u.tw)) << s.name;
    for (int k = 0; k < s.g; ++k) {
      long double cnt = 0, sw = 0, sl = 0;
      for (int i = 0; i < s.n; ++i) {
        const double t = s.clust[i] == k + 1 ? 1.0 : 0.0;
        ASSERT_EQ(s.tau[i + k * s.n], t) << s.name << " i=" << i;
        const double w = s.tw[i + k * s.n];
        cnt += t;
        sw += t * w;
        sl += (std::log((long double)w) - w) * t;
      }
      const long double h = (s.p + s.dof[k]) / 2.0L;
      const long double dc = sl - (std::log(h) - tt::digamma(h)) * cnt;
      EXPECT_EQ(s.sumtau[k], (double)cnt) << s.name;
      EXPECT_NEAR(s.sumtauw[k], (double)sw, 1e-11 * (double)(1 + sw)) << s.name;
      EXPECT_NEAR(s.dofconst[k], (double)dc, 1e-9 * (1 + std::fabs((double)dc))) << s.name;
      EXPECT_EQ(s.pro[k], cnt < 2 ? 0.0 : (double)cnt / s.n) << s.name;
    }
  }
}

TEST(TLabelledEStep, PosteriorFailureAndEmptyData) {
  for (auto s0 : lstates()) {
    LState s = with_parameters(s0);
    for (auto &v : s.pro) v = 0.0;
    s.sumtau.assign(s.g, -1.0);
    estep_da(s);
    EXPECT_EQ(s.error, 3) << s.name;
    for (double v : s.sumtau) EXPECT_EQ(v, -1.0) << s.name;

    LState e = with_parameters(s0);
    e.n = 0;
    estep_da(e);
    EXPECT_EQ(e.error, 0) << s.name;
    EXPECT_EQ(e.loglik, 0.0) << s.name;
    for (int k = 0; k < e.g; ++k) {
      EXPECT_EQ(e.sumtau[k], 0.0) << s.name;
      EXPECT_EQ(e.sumtauw[k], 0.0) << s.name;
      EXPECT_EQ(e.dofconst[k], 0.0) << s.name;
      EXPECT_EQ(e.pro[k], 0.0) << s.name;
    }
  }
}

TEST(TClassificationSums, MatchIndependentSums) {
  for (auto s0 : lstates()) {
    LState s = with_parameters(s0);
    // unnormalised sums at arbitrary weights, no threshold
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unif(0.0, 1.0);
    for (auto &v : s.tau) v = unif(rng);
    for (auto &v : s.tw) v = 0.1 + unif(rng);
    scaestepmvt_(s.x.data(), &s.n, &s.p, &s.g, s.tau.data(), s.tw.data(), s.mu.data(),
                 s.locsum.data(), s.scatsum.data());
    check_sums(s, s.name);
  }
}

}  // namespace
