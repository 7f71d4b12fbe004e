// Posterior probabilities and partitions: gettau_, gettau2_, nonzeromax_,
// tau2clust_, tau2clust2_.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "velkora_core.h"

namespace {

using Vec = std::vector<double>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using vkbits::same_bits;

// The -99 defaults make an output that the routine failed to set stand out from a real status or
// log-likelihood.
struct Post {
  Vec tau;
  double loglik = -99.0;
  int error = -99;
};

// The routines overwrite the log-densities with probabilities in place, so r.tau starts as a copy
// of logden. Storage is n by g in column order: observation i, component k sits at i + k * n.
Post run(bool second, Vec logden, Vec pro, int n, int g) {
  Post r;
  r.tau = logden;
  if (second)
    gettau2_(r.tau.data(), pro.data(), &r.loglik, &n, &g, &r.error);
  else
    gettau_(r.tau.data(), pro.data(), &r.loglik, &n, &g, &r.error);
  return r;
}

// Against the direct formula tau_ik = pro_k f_ik / sum_l pro_l f_il and
// loglik = sum_i log sum_k pro_k f_ik, with some proportions zero.
TEST(Gettau, SeededMixturesAgainstDirectFormula) {
  // The fixed seed repeats the engine's sequence, but the distributions may differ between
  // standard libraries, so expected values are computed from the drawn data and not stored.
  std::mt19937 gen(11);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0.05, 1.0);
  for (int rep = 0; rep < 10; ++rep) {
    const int n = 1 + 7 * rep, g = 1 + rep % 4;
    const std::string name = "seeded n=" + std::to_string(n) + " g=" + std::to_string(g);
    Vec pro(static_cast<size_t>(g)), ld(static_cast<size_t>(n * g));
    // A zero proportion is planted when rep is a multiple of 3 and g exceeds 1: rep 3 zeroes the
    // last of 4 components, rep 6 the first of 3. The proportions are not scaled to sum to 1,
    // which the direct formula does not need.
    for (int k = 0; k < g; ++k) pro[k] = (g > 1 && k == rep % g && rep % 3 == 0) ? 0.0 : u(gen);
    for (auto &v : ld) v = -3.0 + 2.0 * z(gen);
    const Post r = run(false, ld, pro, n, g);
    ASSERT_EQ(0, r.error) << name;
    // The reference sums use long double, which on platforms where it is wider than double keeps
    // their rounding below the tolerances.
    long double ll = 0;
    for (int i = 0; i < n; ++i) {
      long double den = 0;
      for (int k = 0; k < g; ++k)
        if (pro[k] > 0) den += pro[k] * std::exp(static_cast<long double>(ld[i + k * n]));
      ll += std::log(den);
      for (int k = 0; k < g; ++k) {
        const double want = pro[k] > 0 ? static_cast<double>(pro[k] * std::exp(static_cast<long double>(ld[i + k * n])) / den) : 0.0;
        EXPECT_NEAR(want, r.tau[i + k * n], 1e-14) << name << " i=" << i << " k=" << k;
      }
    }
    // The absolute term keeps the tolerance usable when the log-likelihood is close to zero.
    EXPECT_NEAR(static_cast<double>(ll), r.loglik, 1e-12 * std::fabs(static_cast<double>(ll)) + 1e-13) << name;
  }
}

TEST(Gettau, EqualTermsAndExcludedComponents) {
  // pro (0.5, 0, 0.5): column 2 becomes 0 and does not reach loglik.
  const int n = 2, g = 3;
  // By column: the excluded component has the largest log-densities (7 and 8), so it would
  // dominate both rows if it leaked in. The other two are equal, giving 0.5 each and row terms of
  // -1 and -2, which sum to -3.
  Vec ld = {-1.0, -2.0, 7.0, 8.0, -1.0, -2.0};
  const Post a = run(false, ld, {0.5, 0.0, 0.5}, n, g);
  ASSERT_EQ(0, a.error);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(0.5, a.tau[i]) << "row " << i;
    EXPECT_EQ(0.0, a.tau[i + n]) << "row " << i;
    EXPECT_EQ(0.5, a.tau[i + 2 * n]) << "row " << i;
  }
  EXPECT_NEAR(-3.0, a.loglik, 1e-15);
  Vec ld2 = ld;
  // Changing only the excluded column, even to NaN, must leave the results identical.
  ld2[2] = -500.0;
  ld2[3] = kNaN;
  const Post b = run(false, ld2, {0.5, 0.0, 0.5}, n, g);
  EXPECT_TRUE(same_bits(a.loglik, b.loglik));
  EXPECT_EQ(a.tau, b.tau);
}

TEST(Gettau, FailureCodesLeaveRowsAsTabled) {
  // Row 2 (of 3) has no non-zero term: pro 1 and log-density 0.
  const int n = 3, g = 1;
  const Vec ld = {-1.5, 0.0, -2.5};
  // Rows are handled in order and the failure stops the work: row 1 is already a probability and
  // counted in loglik (-1.5), while row 3 still holds its raw log-density -2.5.
  const Post r = run(false, ld, {1.0}, n, g);
  EXPECT_EQ(6, r.error);
  EXPECT_EQ(1.0, r.tau[0]);
  EXPECT_EQ(0.0, r.tau[1]);
  EXPECT_EQ(-2.5, r.tau[2]);
  EXPECT_EQ(-1.5, r.loglik);

  // Every proportion 0: code 6 at the first observation, nothing converted.
  const Vec ld3 = {-1.0, -2.0, -3.0, -4.0};
  // A negative proportion excludes its component just as zero does.
  const Post z = run(false, ld3, {0.0, -1.0}, 2, 2);
  EXPECT_EQ(6, z.error);
  EXPECT_EQ(ld3, z.tau);
  EXPECT_EQ(0.0, z.loglik);
  // gettau2_: zero rows, loglik 0, success.
  const Post z2 = run(true, ld3, {0.0, -1.0}, 2, 2);
  EXPECT_EQ(0, z2.error);
  EXPECT_EQ(Vec(4, 0.0), z2.tau);
  EXPECT_EQ(0.0, z2.loglik);
}

TEST(Gettau, NonFiniteTermsGiveNaNRowsNotFailures) {
  // NaN does not raise an error code, so a caller has to look at loglik to notice it.
  const Post r = run(false, {kNaN, -1.0}, {0.5, 0.5}, 1, 2);
  EXPECT_EQ(0, r.error);
  EXPECT_TRUE(std::isnan(r.tau[0]));
  EXPECT_TRUE(std::isnan(r.tau[1]));
  EXPECT_TRUE(std::isnan(r.loglik));
}

TEST(Gettau, NoObservations) {
  // The starting values differ from the expected ones, so the status and loglik must really be
  // written, while tau must keep its 3.0.
  double tau = 3.0, pro = 1.0, ll = -1.0;
  int n = 0, g = 1, err = -1;
  gettau_(&tau, &pro, &ll, &n, &g, &err);
  EXPECT_EQ(0, err);
  EXPECT_EQ(0.0, ll);
  EXPECT_EQ(3.0, tau);
  ll = -1.0;
  err = -1;
  gettau2_(&tau, &pro, &ll, &n, &g, &err);
  EXPECT_EQ(0, err);
  EXPECT_EQ(0.0, ll);
  EXPECT_EQ(3.0, tau);
}

TEST(Gettau2, CertaintyCut) {
  // Row 1: probabilities (0.75, 0.25) -> zeroed; row 2: (0.9, 0.1) kept.
  const int n = 2, g = 2;
  // Each row's densities sum to 1 with unit proportions, so both rows add log(1) = 0 to loglik.
  Vec lda = {std::log(0.75), std::log(0.9), std::log(0.25), std::log(0.1)};
  const Post r = run(true, lda, {1.0, 1.0}, n, g);
  ASSERT_EQ(0, r.error);
  EXPECT_EQ(0.0, r.tau[0]);
  EXPECT_EQ(0.0, r.tau[2]);
  EXPECT_NEAR(0.9, r.tau[1], 1e-15);
  EXPECT_NEAR(0.1, r.tau[3], 1e-15);
  // loglik still counts the zeroed row.
  EXPECT_NEAR(0.0, r.loglik, 1e-15);

  // With g = 1 no row is cut.
  const Post one = run(true, {-2.0, -7.0}, {0.3}, 2, 1);
  EXPECT_EQ(0, one.error);
  EXPECT_EQ(Vec({1.0, 1.0}), one.tau);

  // A largest probability of exactly 0.8 keeps the row: choose the second
  // log-density so that the rescaled terms are exactly (1, 0.25).
  double l2 = 2.0 - std::log(4.0);
  for (int t = 0; t < 64 && !(1.0 / (1.0 + std::exp(l2 - 2.0)) == 0.8); ++t)
    l2 = std::nextafter(l2, t % 2 ? 0.0 : 10.0);
  // Without an exact 0.8 the check below would not test the boundary, so the test stops here.
  ASSERT_EQ(0.8, 1.0 / (1.0 + std::exp(l2 - 2.0)));
  const Post edge = run(true, {2.0, l2}, {1.0, 1.0}, 1, 2);
  // The cut is strict: only a largest probability below 0.8 clears the row.
  EXPECT_EQ(0.8, edge.tau[0]);
  EXPECT_GT(edge.tau[1], 0.0);
}

TEST(Nonzeromax, Cases) {
  struct C {
    std::string name;
    Vec v;
    double want;
  };
  // Zeros and NaN are skipped, so the maximum can be negative: {0, -3, 0, -1} gives -1. With
  // nothing left to compare the result is 0.
  const std::vector<C> cases = {
      {"negatives with zeros", {0.0, -3.0, 0.0, -1.0}, -1.0},
      {"all zero", {0.0, 0.0}, 0.0},
      {"NaN skipped", {kNaN, -2.0, kNaN}, -2.0},
      {"-Inf counts", {-kInf, 0.0}, -kInf},
      {"single zero", {0.0}, 0.0},
      {"single NaN", {kNaN}, 0.0},
      {"positive max", {-1.0, 4.0, 2.0}, 4.0},
      {"empty", {}, 0.0},
  };
  for (const auto &c : cases) {
    Vec v = c.v;
    v.push_back(123.0);  // beyond nv: never read
    int nv = static_cast<int>(c.v.size());
    double m = -77.0;
    nonzeromax_(v.data(), &nv, &m);
    EXPECT_TRUE(same_bits(c.want, m)) << c.name << ": got " << m;
  }
}

TEST(Tau2clust, TiesAndTheCertaintyCut) {
  struct C {
    std::string name;
    int g;
    Vec row;
    int label, label2;
  };
  // Labels count from 1. On a tie tau2clust_ takes the last maximum and tau2clust2_ the first, as
  // (0.1, 0.9, 0.9) shows with 3 and 2. tau2clust2_ returns 0 when the maximum is below 0.8,
  // except with a single component, where 0.3 still gives 1.
  const std::vector<C> cases = {
      {"tie (0.5,0.5)", 2, {0.5, 0.5}, 2, 0},
      {"certain (0.8,0.2)", 2, {0.8, 0.2}, 1, 1},
      {"three-way tie in the middle", 4, {0.2, 0.5, 0.5, 0.1}, 3, 0},
      {"tie above the cut", 3, {0.1, 0.9, 0.9}, 3, 2},
      {"last clear winner", 3, {0.05, 0.05, 0.9}, 3, 3},
      {"g = 1 small value", 1, {0.3}, 1, 1},
  };
  for (const auto &c : cases) {
    Vec tau = c.row;  // n = 1
    int n = 1, g = c.g, lab = -1, lab2 = -1;
    tau2clust_(tau.data(), &n, &g, &lab);
    tau2clust2_(tau.data(), &n, &g, &lab2);
    EXPECT_EQ(c.label, lab) << c.name;
    EXPECT_EQ(c.label2, lab2) << c.name;
  }
  // Several rows with stride n, and g = 0 writes nothing.
  Vec tau = {0.9, 0.2, 0.1, 0.8};
  std::vector<int> cl(2, -1);
  int n = 2, g = 2;
  tau2clust_(tau.data(), &n, &g, cl.data());
  EXPECT_EQ(std::vector<int>({1, 2}), cl);
  g = 0;
  // Refilled with -1 so that labels left by the previous call cannot hide a write.
  cl.assign(2, -1);
  tau2clust_(tau.data(), &n, &g, cl.data());
  tau2clust2_(tau.data(), &n, &g, cl.data());
  EXPECT_EQ(std::vector<int>({-1, -1}), cl);
}

// The rows four to a vector and in blocks: every shape of lanes and blocks
// (n from 1 to several chunks, g from 1 to 20) against the rule as a plain
// loop over each row, with ties, signed zeros, infinities and NaN placed
// in every lane position, the first column included.
TEST(Tau2clust, VectorRowsFollowTheRowLoop) {
  struct C {
    std::string name;
    int n, g;
    unsigned seed;
  };
  const std::vector<C> cases = {
      {"n1_g3", 1, 3, 1},         {"n3_g2", 3, 2, 2},       {"n4_g5", 4, 5, 3},
      {"n7_g1", 7, 1, 4},         {"n257_g8", 257, 8, 5},   {"n300_g20", 300, 20, 6},
      {"n5000_g4_chunks", 5000, 4, 7}, {"n4099_g20_chunks", 4099, 20, 8},
  };
  const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, 0.5, 1.0};
  for (const auto &c : cases) {
    std::mt19937 rng(c.seed);
    std::uniform_int_distribution<int> pick(0, 9);
    Vec tau(static_cast<size_t>(c.n) * c.g);
    for (auto &v : tau) {
      const int r = pick(rng);
      // coarse values, so that ties are frequent; specials one time in three
      v = r < 7 ? 0.25 * (r % 4) : specials[pick(rng) % 7];
    }
    std::vector<int> want(c.n), got(c.n, -1);
    for (int i = 0; i < c.n; ++i) {
      int lab = 1;
      double best = tau[i];
      for (int k = 1; k < c.g; ++k)
        if (tau[i + static_cast<size_t>(k) * c.n] >= best) {
          lab = k + 1;
          best = tau[i + static_cast<size_t>(k) * c.n];
        }
      want[i] = lab;
    }
    int n = c.n, g = c.g;
    tau2clust_(tau.data(), &n, &g, got.data());
    int wrong = 0, first = -1;
    for (int i = 0; i < c.n; ++i)
      if (want[i] != got[i] && wrong++ == 0) first = i;
    EXPECT_EQ(0, wrong) << c.name << ": first differing row " << first
                        << (first >= 0 ? ": want " + std::to_string(want[first]) + ", got " +
                                             std::to_string(got[first])
                                       : std::string());
  }
}

}  // namespace
