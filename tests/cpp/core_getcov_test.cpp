// Scale-matrix structures: getcov_.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "velkora_core.h"

namespace {

using Vec = std::vector<double>;

using vkbits::same_bits;

// Taking sigma by value lets getcov_ overwrite its argument in place while the caller's matrices
// stay available for comparison; the scalars go by address, as the routine's calling convention
// needs.
Vec run(Vec sigma, Vec w, int n, int p, int g, int covtype) {
  getcov_(sigma.data(), w.data(), &n, &p, &g, &covtype);
  return sigma;
}

TEST(Getcov, WorkedExamples) {
  // Two 2x2 matrices packed one after the other, (2,1;1,2) and (6,3;3,6). With w = (3,1) and n = 4
  // the pooled diagonal is (3*2 + 1*6)/4 = 3 and the off-diagonal (3*1 + 1*3)/4 = 1.5. The
  // spherical case takes no weight: its trace 1 + 3 over p = 2 gives 2.
  const Vec s = {2, 1, 1, 2, 6, 3, 3, 6};
  const Vec w = {3, 1};
  struct C {
    std::string name;
    Vec in;
    int g, covtype;
    Vec want;
  };
  const std::vector<C> cases = {
      {"shared full", s, 2, 1, {3, 1.5, 1.5, 3, 3, 1.5, 1.5, 3}},
      {"shared diagonal", s, 2, 2, {3, 0, 0, 3, 3, 0, 0, 3}},
      {"spherical", {1, 0.5, 0.5, 3}, 1, 5, {2, 0, 0, 2}},
      {"diagonal", s, 2, 4, {2, 0, 0, 2, 6, 0, 0, 6}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.want, run(c.in, w, 4, 2, c.g, c.covtype)) << c.name;
}

Vec random_sym(std::mt19937 &gen, int p, int g) {
  std::normal_distribution<double> z;
  Vec s(static_cast<size_t>(p * p * g));
  for (int k = 0; k < g; ++k)
    for (int b = 0; b < p; ++b)
      for (int a = 0; a <= b; ++a)
        s[a + b * p + k * p * p] = s[b + a * p + k * p * p] = z(gen);
  return s;
}

TEST(Getcov, UnrestrictedAndUnknownCodesAreBitForBitUnchanged) {
  std::mt19937 gen(5);
  // Code 3 leaves the matrices alone, and so must codes outside 1 to 5. The weights 2.5 + 4.0 do
  // not add up to n = 7, so a stray pooling or rescaling would show.
  for (int covtype : {3, 0, 6, -1, 100}) {
    const Vec s = random_sym(gen, 3, 2);
    EXPECT_TRUE(same_bits(s, run(s, {2.5, 4.0}, 7, 3, 2, covtype))) << "covtype " << covtype;
  }
}

// Pooled entries in the documented order (0 + w_1 S_1 + ... + w_g S_g) / n,
// both triangles, every component; emptied components (zero matrix) share.
TEST(Getcov, SeededPoolingAndPerComponentStructures) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(0.5, 20.0);
  for (int rep = 0; rep < 8; ++rep) {
    const int p = 1 + rep % 4, g = 1 + rep % 3, n = 50 + rep;
    const std::string name = "seeded p=" + std::to_string(p) + " g=" + std::to_string(g);
    Vec s = random_sym(gen, p, g), w(static_cast<size_t>(g));
    for (auto &v : w) v = u(gen);
    if (g > 1) {  // an emptied component
      // The emptied component keeps a weight but adds only 1.5 * 0 to the pooled sum. Structures 1
      // and 2 must still hand it the pooled matrix, while 4 and 5 leave it zero.
      w[g - 1] = 1.5;
      for (int i = 0; i < p * p; ++i) s[i + (g - 1) * p * p] = 0.0;
    }
    const int pp = p * p;
    Vec pooled(static_cast<size_t>(pp));
    for (int i = 0; i < pp; ++i) {
      // The comparison below is exact, so the sum has to start at 0 and run in component order;
      // another order could round differently. The divisor is n, not the sum of the weights.
      double acc = 0.0;
      for (int k = 0; k < g; ++k) acc = acc + w[k] * s[i + k * pp];
      pooled[i] = acc / static_cast<double>(n);
    }
    // The upper triangle defines both.
    for (int b = 0; b < p; ++b)
      for (int a = b + 1; a < p; ++a) pooled[a + b * p] = pooled[b + a * p];

    const Vec s1 = run(s, w, n, p, g, 1), s2 = run(s, w, n, p, g, 2);
    const Vec s4 = run(s, w, n, p, g, 4), s5 = run(s, w, n, p, g, 5);
    for (int k = 0; k < g; ++k)
      for (int b = 0; b < p; ++b)
        for (int a = 0; a < p; ++a) {
          const int i = a + b * p, ik = i + k * pp;
          EXPECT_EQ(pooled[i], s1[ik]) << name << " structure 1 k=" << k;
          EXPECT_EQ(a == b ? pooled[i] : 0.0, s2[ik]) << name << " structure 2 k=" << k;
          EXPECT_EQ(a == b ? s[ik] : 0.0, s4[ik]) << name << " structure 4 k=" << k;
          double tr = 0.0;
          // The diagonal is reached with stride p + 1, for p = 3 at offsets 0, 4 and 8.
          for (int c = 0; c < p; ++c) tr = tr + s[c * (p + 1) + k * pp];
          EXPECT_EQ(a == b ? tr / p : 0.0, s5[ik]) << name << " structure 5 k=" << k;
        }
  }
}

TEST(Getcov, NoComponentsOrDimensionWritesNothing) {
  // The buffer holds four values even though g or p is 0, so a stray write would be seen.
  const Vec s = {1, 2, 3, 4};
  for (int covtype = 1; covtype <= 5; ++covtype) {
    EXPECT_TRUE(same_bits(s, run(s, {1.0}, 3, 2, 0, covtype))) << "g=0 covtype " << covtype;
    EXPECT_TRUE(same_bits(s, run(s, {1.0}, 3, 0, 1, covtype))) << "p=0 covtype " << covtype;
  }
}

}  // namespace
