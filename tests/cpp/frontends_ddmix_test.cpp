// Component density dispatcher (ddmix): the family's density routine by
// position, and no status of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frontends_sim.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace {

// Compares element by element through fsim::same_bits, so no tolerance applies; an empty vector
// passes because the loop finds no mismatch.
bool all_is(const std::vector<double> &v, double want) {
  for (double e : v)
    if (!fsim::same_bits(e, want)) return false;
  return true;
}

TEST(Ddmix, DispatchesToTheFamilyDensity) {
  // 25 observations in 3 dimensions with 2 components, so dof holds 2 values and delta 3 * 2 = 6.
  fsim::Data d = fsim::separated(25, 3, 2, 6, 2.0);
  fsim::Start s = fsim::start_near(d);
  std::vector<double> dof = {4.5, 9.0}, delta = {0.5, -0.3, 0.2, -1.0, 0.4, 0.1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int distr = 1; distr <= 4; ++distr) {
    const std::string who = "distr " + std::to_string(distr);
    int n = d.n, p = d.p, g = d.g, dd = distr, e1 = 0, e2 = 0;
    // Arrays a family does not read may hold anything.
    std::vector<double> dof_in = (distr == 2 || distr == 4) ? dof : std::vector<double>{nan, nan};
    // A NaN read from dof_in or delta_in would carry into the densities and fail the finite check
    // at the end of the loop; only the families that use an array get its real values.
    std::vector<double> delta_in = distr >= 3 ? delta : std::vector<double>(6, nan);
    // One value per observation and component: 25 * 2 = 50.
    std::vector<double> got(50, 1.0), want(50, 1.0);
    ddmix(d.x.data(), &n, &p, &g, &dd, s.mu.data(), s.sigma.data(), dof_in.data(),
          delta_in.data(), got.data(), &e1);
    switch (distr) {
      // The expected values come from the real dof and delta, not from the copies that may hold
      // NaN.
      case 1: denmvn_(d.x.data(), &n, &p, &g, s.mu.data(), s.sigma.data(), want.data(), &e2); break;
      case 2: denmvt(d.x.data(), &n, &p, &g, s.mu.data(), s.sigma.data(), dof.data(), want.data(), &e2); break;
      case 3: denmsn_(d.x.data(), &n, &p, &g, s.mu.data(), s.sigma.data(), delta.data(), want.data(), &e2); break;
      case 4: denmst_(d.x.data(), &n, &p, &g, s.mu.data(), s.sigma.data(), dof.data(), delta.data(), want.data(), &e2); break;
    }
    EXPECT_EQ(e1, e2) << who;
    EXPECT_TRUE(fsim::same_bits(got, want)) << who;
    for (double v : got) EXPECT_TRUE(std::isfinite(v)) << who;
  }
}

TEST(Ddmix, WritesNoStatusOfItsOwn) {
  fsim::Data d = fsim::separated(6, 2, 2, 7);
  fsim::Start s = fsim::start_near(d);
  std::vector<double> dof = {5.0, 5.0}, delta = {0.1, 0.2, 0.3, 0.4};
  struct C {
    // in is the status set before the call, out the one expected after it.
    int distr, in, out;
  };
  // Families 3 and 4 end at 0 because the routine they reach writes the status; 1 and 2 keep the
  // incoming 3. Families 0 and 5 reach no routine, so both the status and the output must survive.
  const C cases[] = {{1, 3, 3}, {2, 3, 3}, {3, 3, 0}, {4, 3, 0}, {0, 3, 3}, {5, 7, 7}};
  for (const C &c : cases) {
    int n = 6, p = 2, g = 2, dd = c.distr, err = c.in;
    // 6 observations * 2 components; 2.5 marks the entries that an unknown family has to leave
    // alone.
    std::vector<double> ld(12, 2.5);
    ddmix(d.x.data(), &n, &p, &g, &dd, s.mu.data(), s.sigma.data(), dof.data(), delta.data(),
          ld.data(), &err);
    EXPECT_EQ(err, c.out) << "distr " << c.distr;
    if (c.distr < 1 || c.distr > 4) {
      EXPECT_TRUE(all_is(ld, 2.5)) << "distr " << c.distr;
    }
  }
}

}  // namespace
