// nonzeromax_ -- the largest non-zero entry of a vector (0 when there is
// none), the shift that gettau_ applies before exponentiating.
#include <cmath>

#include "tau.hpp"

namespace vk {

double nonzeromax(const double *v, idx nv) {
  double m = 0.0;
  if (nv <= 0) return m;
  idx j = 0;
  while (j < nv && !(std::fabs(v[j]) > 0.0)) ++j;
  if (j == nv) return m;
  m = v[j];
  if (nv == 1) return m;
  for (idx k = 0; k < nv; ++k)
    if (std::fabs(v[k]) > 0.0 && v[k] > m) m = v[k];
  return m;
}

}  // namespace vk

extern "C" VK_API void nonzeromax_(double *vals, int *nv, double *vmax) {
  *vmax = vk::nonzeromax(vals, vk::ext(nv));
}
