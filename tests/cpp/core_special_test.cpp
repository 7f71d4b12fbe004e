// Special-function wrappers: mygammln_, mydigamma_, mydnorm_, mvphin_,
// mvphit_, dnbypn_, against closed forms computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velkora_core.h"

namespace {

const double kPi = 3.14159265358979323846;
double phi(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * kPi); }
// Calling erfc on the negated argument gives the lower tail directly, so negative x keeps its
// relative accuracy where 1 + erf would cancel.
double Phi(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

TEST(Special, ForwardingRoutinesAgainstClosedForms) {
  struct C {
    std::string name;
    double got, want, tol;
  };
  double x0 = 0.0, x5 = 5.0, xm = -0.5, x1 = 1.0, x2 = -1.3, xh = 0.5;
  // The wrappers take pointers, hence the named inputs. Gamma(5) is 4! = 24, while Gamma(-0.5) is
  // -2 sqrt(pi), so only the log of its absolute value exists.
  const std::vector<C> cases = {
      {"mydnorm_(0)", mydnorm_(&x0), 0.3989422804014327, 1e-16},
      {"mydnorm_(-1.3)", mydnorm_(&x2), phi(-1.3), 1e-16},
      {"mvphin_(0)", mvphin_(&x0), 0.5, 0.0},
      {"mvphin_(-1.3)", mvphin_(&x2), Phi(-1.3), 1e-15},
      {"mygammln_(5)", mygammln_(&x5), std::log(24.0), 1e-14},
      {"mygammln_(-0.5) absolute value", mygammln_(&xm), std::log(2.0 * std::sqrt(kPi)), 1e-14},
      {"mydigamma_(1)", mydigamma_(&x1), -0.5772156649015329, 1e-15},
      {"mydigamma_(0.5)", mydigamma_(&xh), -0.5772156649015329 - 2.0 * std::log(2.0), 1e-15},
  };
  for (const auto &c : cases) EXPECT_NEAR(c.want, c.got, c.tol) << c.name;
}

// t distribution function: closed forms for df 1 and 2, and a non-integer df
// used as it is (Simpson's rule on the density for df 2.5).
TEST(Special, StudentTDistributionUsesDfUnrounded) {
  for (double t : {-2.0, -0.3, 0.0, 0.7, 3.0}) {
    double x = t, d1 = 1.0, d2 = 2.0, d25 = 2.5;
    EXPECT_NEAR(0.5 + std::atan(t) / kPi, mvphit_(&x, &d1), 1e-14) << "df 1 at " << t;
    EXPECT_NEAR(0.5 + t / (2.0 * std::sqrt(2.0 + t * t)), mvphit_(&x, &d2), 1e-14) << "df 2 at " << t;
    const double nu = 2.5;
    const double c = std::exp(std::lgamma((nu + 1) / 2) - std::lgamma(nu / 2)) / std::sqrt(nu * kPi);
    // Simpson's rule needs an even number of intervals.
    const int m = 2000;
    double s = 0.0;
    for (int i = 0; i <= m; ++i) {
      // The nodes run from 0 to t, so for negative t they run downwards. The weights are 1, 4, 2,
      // ..., 4, 1.
      const double u = t * i / m, w = (i == 0 || i == m) ? 1 : (i % 2 ? 4 : 2);
      s += w * c * std::pow(1.0 + u * u / nu, -(nu + 1) / 2);
    }
    // By symmetry 0.5 lies below zero, and t / (3m) is a third of the signed step, so a negative t
    // subtracts its area.
    EXPECT_NEAR(0.5 + s * t / (3.0 * m), mvphit_(&x, &d25), 1e-11) << "df 2.5 at " << t;
  }
}

// The degrees of freedom the t distribution function is evaluated at (the
// range where R's pt cannot warn, so it is safe on worker threads): the
// normal limit above 1e300 (pt's own value at infinite df), NaN below 0.4.
TEST(Special, StudentTDistributionDomain) {
  struct C {
    std::string name;
    double x, df, want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<C> cases = {
      {"df Inf is the normal", -1.3, inf, Phi(-1.3)},
      {"df 1e301 is the normal", 0.7, 1e301, Phi(0.7)},
      {"df 1e307 at 1e250 is the normal (R's pt would warn)", 1e250, 1e307, 1.0},
      {"df 0.4 is kept", 0.0, 0.4, 0.5},
      {"df 0.39 is NaN", 0.3, 0.39, std::nan("")},
      {"df 0 is NaN", 0.3, 0.0, std::nan("")},
      {"df -1 is NaN", 0.3, -1.0, std::nan("")},
      {"df NaN is NaN", 0.3, std::nan(""), std::nan("")},
  };
  for (const auto &c : cases) {
    double x = c.x, df = c.df;
    const double got = mvphit_(&x, &df);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
    else
      EXPECT_NEAR(c.want, got, 1e-15) << c.name;
  }
}

TEST(Special, DnbypnCapAndQuotient) {
  struct C {
    std::string name;
    double x, want, tol;
  };
  // The closest double above -37, so the cap at -37 itself must not catch it.
  const double just_above = std::nextafter(-37.0, 0.0);
  const std::vector<C> cases = {
      {"at -37 capped", -37.0, 37.0, 0.0},
      {"at -1000 capped", -1000.0, 37.0, 0.0},
      {"at -Inf capped", -std::numeric_limits<double>::infinity(), 37.0, 0.0},
      {"NaN capped", std::numeric_limits<double>::quiet_NaN(), 37.0, 0.0},
      {"at 0", 0.0, 2.0 * phi(0.0), 1e-15},
      {"at 5, no cap on the positive side", 5.0, phi(5.0) / Phi(5.0), 1e-20},
      {"at -2", -2.0, phi(-2.0) / Phi(-2.0), 1e-14},
  };
  for (const auto &c : cases) {
    double x = c.x;
    const double got = dnbypn_(&x);
    // A zero tolerance marks the capped cases, which must return exactly 37.
    if (c.tol == 0.0)
      EXPECT_EQ(c.want, got) << c.name;
    else
      EXPECT_NEAR(c.want, got, c.tol) << c.name;
  }
  // Just above the cut the quotient is computed: about 37.027, a step down
  // of about 0.027 at the cut-off.
  double x = just_above;
  // For large negative x the quotient is close to |x| + 1/|x|, here 37 + 0.027.
  const double q = dnbypn_(&x);
  EXPECT_NEAR(37.027, q, 5e-4);
  double xr = just_above;
  // Exact equality requires the same rounding as dividing the two wrappers' results.
  EXPECT_EQ(mydnorm_(&xr) / mvphin_(&xr), q);
}

}  // namespace
