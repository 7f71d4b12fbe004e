// The vector exp and log for the posterior step (src/core/kernels_math.hpp):
// within 1 ulp of the exact value (long double reference) over the ranges
// the posterior step meets, the special values as the C library gives them,
// and each lane's value independent of the others; then gettau_ bit for bit
// against the row-by-row formula evaluated with those functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../src/core/kernels_math.hpp"
#include "bits.hpp"
#include "velkora_core.h"

namespace {

using vk::kern::simd::exp1;
using vk::kern::simd::log1;
using vk::kern::simd::v4;
using vkbits::same_bits;
using Vec = std::vector<double>;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// |y - Y| in units in the last place of the double nearest Y.
double ulps(double y, long double Y) {
  if (std::isinf(y) || Y == 0) return y == Y ? 0.0 : 1e300;
  int e;
  std::frexp(static_cast<double>(Y), &e);
  long double u = std::ldexp(1.0L, e - 53);
  if (u < 0x1p-1074L) u = 0x1p-1074L;  // subnormal results
  return static_cast<double>(std::fabs(static_cast<long double>(y) - Y) / u);
}

struct Range {
  std::string name;
  double lo, hi;
};

TEST(VectorMath, ExpWithinOneUlp) {
  const std::vector<Range> ranges = {
      {"posterior shifts", -40.0, 0.0},     {"near zero", -1e-6, 1e-6},
      {"reduction range", -0.35, 0.35},     {"whole range", -745.0, 709.7},
      {"subnormal results", -745.0, -708.5}, {"large", 600.0, 709.7}};
  std::mt19937_64 gen(3);
  for (const Range &r : ranges) {
    std::uniform_real_distribution<double> u(r.lo, r.hi);
    double worst = 0.0;
    for (int t = 0; t < 200000; ++t) {
      const double x = u(gen);
      const double e = ulps(exp1(x), std::exp(static_cast<long double>(x)));
      if (e > worst) worst = e;
    }
    EXPECT_LT(worst, 1.0) << r.name;
  }
}

TEST(VectorMath, LogWithinOneUlp) {
  const std::vector<Range> ranges = {
      {"sums of terms", 1.0, 21.0},        {"just above 1", 1.0, 1.0 + 1e-9},
      {"below 1", 0.5, 1.0},               {"near sqrt 2", 1.38, 1.43},
      {"wide", 1e-300, 1e300}};
  std::mt19937_64 gen(5);
  for (const Range &r : ranges) {
    double worst = 0.0;
    for (int t = 0; t < 200000; ++t) {
      double x;
      if (r.name == "wide")
        x = std::exp(std::uniform_real_distribution<double>(-690.0, 690.0)(gen));
      else
        x = std::uniform_real_distribution<double>(r.lo, r.hi)(gen);
      const double e = ulps(log1(x), std::log(static_cast<long double>(x)));
      if (e > worst) worst = e;
    }
    EXPECT_LT(worst, 1.0) << r.name;
  }
}

TEST(VectorMath, SpecialValuesAsTheCLibrary) {
  struct C {
    std::string name;
    double x;
  };
  const std::vector<C> cases = {
      {"zero", 0.0},     {"minus zero", -0.0}, {"one", 1.0},
      {"two", 2.0},      {"half", 0.5},        {"+Inf", kInf},
      {"-Inf", -kInf},   {"negative", -3.0},   {"subnormal", 1e-310},
      {"largest", 1.7976931348623157e308},     {"smallest normal", 0x1p-1022},
      {"exp overflow", 709.79},                {"exp underflow", -745.2},
      {"exp of -745.13", -745.13}};
  for (const C &c : cases) {
    EXPECT_TRUE(same_bits(std::log(c.x), log1(c.x), vkbits::Nan::Any)) << c.name << " log";
    // exp: exact cases equal; the rest within 1 ulp (above)
    if (c.x == 0.0 || std::isinf(c.x) || c.x > 709.78 || c.x < -745.14) {
      EXPECT_TRUE(same_bits(std::exp(c.x), exp1(c.x))) << c.name << " exp";
    }
  }
  EXPECT_TRUE(std::isnan(exp1(kNaN)));
  EXPECT_TRUE(std::isnan(log1(kNaN)));
  EXPECT_EQ(0x1p-1074, exp1(-745.13)) << "smallest subnormal";
}

TEST(VectorMath, LanesIndependent) {
  const double xs[] = {-3.5, 0.0, 1e-300, -kInf, kNaN, 2.5, -744.0, 1.0 + 1e-12};
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) {
      const v4 v = {xs[a], xs[b], xs[(a + b) % 8], xs[(a * b) % 8]};
      const v4 e = vk::kern::simd::vexp(v), l = vk::kern::simd::vlog(v);
      for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(same_bits(exp1(v[k]), e[k], vkbits::Nan::Any)) << a << " " << b << " lane " << k;
        EXPECT_TRUE(same_bits(log1(v[k]), l[k], vkbits::Nan::Any)) << a << " " << b << " lane " << k;
      }
    }
}

// The posterior step row by row, in the documented order of operations,
// with its exp and log (posterior_exp, posterior_log): gettau_ gives these
// bits for every n (block remainders) and g.
TEST(VectorMath, PosteriorBitForBitAgainstRowFormula) {
  std::mt19937 gen(17);
  std::normal_distribution<double> z;
  for (int n : {1, 3, 5, 127, 128, 129, 2047, 2049, 5000})
    for (int g : {1, 2, 3, 7}) {
      const std::string name = "n=" + std::to_string(n) + " g=" + std::to_string(g);
      Vec pro(g), ld(static_cast<size_t>(n) * g);
      for (int k = 0; k < g; ++k) pro[k] = k == 1 ? 0.0 : 0.1 + 0.2 * k;
      for (auto &v : ld) v = -20.0 + 8.0 * z(gen);
      Vec want = ld;
      double ll = 0.0, part = 0.0;
      for (int i = 0; i < n; ++i) {
        if (i % 2048 == 0) {
          ll = part + ll;
          part = 0.0;
        }
        Vec b(g);
        double m = 0.0;
        bool any = false;
        for (int k = 0; k < g; ++k) {
          b[k] = pro[k] > 0.0 ? std::log(pro[k]) + ld[i + k * n] : 0.0;
          if (b[k] != 0.0 && !std::isnan(b[k]) && (!any || b[k] > m)) {
            m = b[k];
            any = true;
          }
        }
        double s = 0.0;
        for (int k = 0; k < g; ++k)
          if (pro[k] > 0.0) {
            b[k] = vk::kern::simd::posterior_exp(b[k] - m);
            s = b[k] + s;
          }
        part = (vk::kern::simd::posterior_log(s) + m) + part;
        const double r = 1.0 / s;
        for (int k = 0; k < g; ++k) want[i + k * n] = r * b[k];
      }
      ll = part + ll;
      Vec tau = ld;
      double loglik = -1.0;
      int err = -1;
      gettau_(tau.data(), pro.data(), &loglik, &n, &g, &err);
      ASSERT_EQ(0, err) << name;
      EXPECT_TRUE(same_bits(want.data(), tau.data(), want.size())) << name;
      EXPECT_TRUE(same_bits(ll, loglik)) << name << ": " << ll << " vs " << loglik;
    }
}

}  // namespace
