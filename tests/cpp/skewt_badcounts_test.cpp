// Skew-t densities with a dimension of 0 or below: the calls return (no BLAS
// routine sees an illegal order, whose error handler would end the process)
// and write nothing beyond the arrays their counts give.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "velkora_skewt.h"

namespace {

struct Case {
  const char *name;
  int p;
};

TEST(SkewtBadCounts, DimensionZeroOrNegativeReturns) {
  const Case cases[] = {{"p = 0", 0}, {"p = -1", -1}, {"p = -7", -7}};
  for (const Case &c : cases) {
    int n = 3, p = c.p, g = 2, error = -1;
    std::vector<double> x(1), mu(1), sigma(1), delta(1), dof{4.0, 4.0},
        logden(n * g, 123.0);
    denmst_(x.data(), &n, &p, &g, mu.data(), sigma.data(), dof.data(),
            delta.data(), logden.data(), &error);
    EXPECT_NE(-1, error) << c.name << ": error cleared or set";
    for (double v : logden)
      EXPECT_FALSE(std::isinf(v) && v > 0) << c.name << ": no +Inf density";
  }
}

}  // namespace
