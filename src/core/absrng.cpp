// absrng_ -- smallest and largest absolute value on the diagonal of a square
// matrix, the test inverse3_ uses to spot a tiny variance.
#include <cmath>

#include "inverse.hpp"
#include "rmath.hpp"

namespace vk {

void absrng(const double *a, int n, double *dmin, double *dmax) {
  // A 0 x 0 matrix has no diagonal to read.
  if (n <= 0) return;
  const idx nn = ext(n);
  double lo = std::fabs(a[0]), hi = lo;
  for (idx j = 1; j < nn; ++j) {
    const double d = std::fabs(a[j * (nn + 1)]);
    lo = rmath::fmin2(d, lo);
    hi = rmath::fmax2(d, hi);
  }
  *dmin = lo;
  *dmax = hi;
}

}  // namespace vk

extern "C" VK_API void absrng_(double *smat, int *n, double *dmin,
                               double *dmax) {
  vk::absrng(smat, *n, dmin, dmax);
}
