// Labelled normal E-step estepmvnda_ and classification sums scaestepmvn_.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velkora_core.h"
#include "velkora_normal.h"

namespace {

// Inputs of one labelled step: column-stored data and parameters, with labels counted from 1.
// Observations labelled outside 1..g have no component.
struct Case {
  std::string name;
  int n, p, g;
  std::vector<double> x, pro, mu, sigma;
  std::vector<int> clust;
};

// Data and labels depend only on the seed and on forced, whose entries replace the first labels.
// Component k has mean 0.5 * k in each variable and variance 1 + 0.5 * k, so the components
// differ.
Case make(const std::string &name, int n, int p, int g, unsigned seed,
          std::vector<int> forced = {}) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Case c{name, n, p, g, std::vector<double>(n * p), std::vector<double>(g, 1.0 / g),
         std::vector<double>(p * g), std::vector<double>(p * p * g, 0.0),
         std::vector<int>(n)};
  for (double &v : c.x) v = z(rng);
  for (int k = 0; k < g; ++k)
    for (int j = 0; j < p; ++j) {
      c.mu[j + k * p] = 0.5 * k;
      c.sigma[j + j * p + k * p * p] = 1.0 + 0.5 * k;
    }
  std::uniform_int_distribution<int> lab(1, g);
  for (int i = 0; i < n; ++i) c.clust[i] = i < (int)forced.size() ? forced[i] : lab(rng);
  return c;
}

// Besides ordinary sizes, the list covers unassigned and single-member labels, and the smallest
// shape p = g = 1, where all labels are 1 and the proportion must be 1.
std::vector<Case> cases() {
  return {make("plain", 40, 2, 3, 1),
          // labels outside 1..g, and component 3 with a single member
          make("outside", 12, 2, 3, 2, {0, 4, -1, 3, 1, 1, 2, 2, 1, 2, 1, 2}),
          make("p1g1", 9, 1, 1, 3), make("p4g2", 300, 4, 2, 4)};
}

TEST(NormalLabelledEStep, IndicatorsCountsAndMixtureLoglik) {
  for (Case c : cases()) {
    // The step overwrites the proportions, so it works on a copy and c.pro remains available for
    // the unlabelled run.
    std::vector<double> pro = c.pro, tau(c.n * c.g, -1.0), sumtau(c.g, -1.0);
    double ll = 5.0;
    int err = -1;
    estepmvnda_(c.x.data(), &c.n, &c.p, &c.g, pro.data(), c.mu.data(), c.sigma.data(),
                tau.data(), sumtau.data(), &ll, c.clust.data(), &err);
    ASSERT_EQ(0, err) << c.name;
    // The log-likelihood is that of the unlabelled mixture, every
    // observation included.
    std::vector<double> pro2 = c.pro, tau2(c.n * c.g), sumtau2(c.g);
    double ll2 = 0;
    int err2 = -1;
    // Starts from the original proportions, not the updated ones; otherwise the two
    // log-likelihoods would belong to different mixtures.
    estepmvn_(c.x.data(), &c.n, &c.p, &c.g, pro2.data(), c.mu.data(), c.sigma.data(),
              tau2.data(), sumtau2.data(), &ll2, &err2);
    EXPECT_EQ(ll2, ll) << c.name;
    for (int k = 0; k < c.g; ++k) {
      int count = 0;
      for (int i = 0; i < c.n; ++i) {
        // Labels count from 1 and k from 0, hence the k + 1.
        const bool member = c.clust[i] == k + 1;
        count += member;
        EXPECT_EQ(member ? 1.0 : 0.0, tau[i + k * c.n]) << c.name << " i=" << i;
      }
      EXPECT_EQ(double(count), sumtau[k]) << c.name << " k=" << k;
      // Fewer than two members drops the component. In case "outside" the counts are 4, 4 and 1 of
      // 12, giving 4/12, 4/12 and 0. The divisor is n, unlabelled rows included, so the
      // proportions need not add up to 1.
      EXPECT_EQ(count < 2 ? 0.0 : double(count) / c.n, pro[k]) << c.name << " k=" << k;
    }
  }
}

// With both proportions zero no posterior can be formed. The step must stop there, before the
// labels are counted, so the -1.0 markers survive.
TEST(NormalLabelledEStep, PosteriorFailureLeavesProAndSumtau) {
  Case c = make("pro0", 10, 2, 2, 5);
  std::vector<double> pro = {0.0, 0.0}, tau(20), sumtau = {-1.0, -1.0};
  double ll = 5.0;
  int err = -1;
  estepmvnda_(c.x.data(), &c.n, &c.p, &c.g, pro.data(), c.mu.data(), c.sigma.data(),
              tau.data(), sumtau.data(), &ll, c.clust.data(), &err);
  EXPECT_EQ(3, err);
  EXPECT_EQ(std::vector<double>({-1.0, -1.0}), sumtau);
  EXPECT_EQ(std::vector<double>({0.0, 0.0}), pro);
}

// Two outcomes are told apart: n <= 0 with valid p and g zeroes the counts and proportions, while
// p = 0 or g = 0 leaves them alone. Status and log-likelihood are 0 in both.
TEST(NormalLabelledEStep, BadCounts) {
  struct B {
    const char *name;
    int n, p, g;
    bool zero_counts;
  };
  for (const B b : {B{"n0", 0, 2, 2, true}, B{"nneg", -3, 2, 2, true},
                    B{"p0", 4, 0, 2, false}, B{"g0", 4, 2, 0, false}}) {
    double x = 1, mu = 0, sigma = 1, tau = 8, ll = 3;
    // Two entries are needed because the step writes g = 2 values when only n is bad; the second
    // is the one checked.
    double pro[2] = {0.5, 0.5}, sumtau[2] = {9, 9};
    int n = b.n, p = b.p, g = b.g, cl = 1, err = 42;
    estepmvnda_(&x, &n, &p, &g, pro, &mu, &sigma, &tau, sumtau, &ll, &cl, &err);
    EXPECT_EQ(0, err) << b.name;
    EXPECT_EQ(0.0, ll) << b.name;
    EXPECT_EQ(8, tau) << b.name;
    EXPECT_EQ(b.zero_counts ? 0.0 : 9.0, sumtau[1]) << b.name;
    EXPECT_EQ(b.zero_counts ? 0.0 : 0.5, pro[1]) << b.name;
  }
}

TEST(NormalClassSums, SequentialUnnormalisedSums) {
  for (Case c : cases()) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u;
    std::vector<double> tau(c.n * c.g);
    // Uniform weights whose rows do not add up to 1: the routine must use them as given, without
    // normalising.
    for (double &t : tau) t = u(rng);
    std::vector<double> loc(c.p * c.g, -1.0), scat(c.p * c.p * c.g, -1.0);
    scaestepmvn_(c.x.data(), &c.n, &c.p, &c.g, tau.data(), c.mu.data(), loc.data(),
                 scat.data());
    const int n = c.n, p = c.p;
    for (int k = 0; k < c.g; ++k) {
      for (int j = 0; j < p; ++j) {
        double s = 0.0;
        // Repeats the summation in observation order. Exact comparison only works while the terms
        // are formed and added in the same order, since regrouping can change the last bits.
        for (int i = 0; i < n; ++i) s = c.x[i + j * n] * tau[i + k * n] + s;
        EXPECT_EQ(s, loc[j + k * p]) << c.name << " j=" << j << " k=" << k;
      }
      for (int col = 0; col < p; ++col)
        for (int r = 0; r <= col; ++r) {
          // Deviations are taken from the mean passed in, not from the location sums just
          // computed, and the result is not divided by the weight.
          double s = 0.0;
          for (int i = 0; i < n; ++i)
            s = ((c.x[i + r * n] - c.mu[r + k * p]) * (c.x[i + col * n] - c.mu[col + k * p])) *
                    tau[i + k * n] + s;
          EXPECT_EQ(s, scat[r + col * p + k * p * p]) << c.name << " r=" << r << " c=" << col;
          // Only r <= col is computed here; the mirrored entry must hold the identical value.
          EXPECT_EQ(s, scat[col + r * p + k * p * p]) << c.name << " r=" << r << " c=" << col;
        }
    }
  }
}

// One count is bad at a time: each is set back to 1 before the next is spoiled, so every check in
// the routine has to work by itself.
TEST(NormalClassSums, BadCountsWriteNothing) {
  for (int bad : {0, -1}) {
    double x = 1, tau = 1, mu = 0, loc = 4, scat = 5;
    int n = bad, p = 1, g = 1;
    scaestepmvn_(&x, &n, &p, &g, &tau, &mu, &loc, &scat);
    n = 1; p = bad;
    scaestepmvn_(&x, &n, &p, &g, &tau, &mu, &loc, &scat);
    p = 1; g = bad;
    scaestepmvn_(&x, &n, &p, &g, &tau, &mu, &loc, &scat);
    EXPECT_EQ(4, loc) << bad;
    EXPECT_EQ(5, scat) << bad;
  }
}

}  // namespace
