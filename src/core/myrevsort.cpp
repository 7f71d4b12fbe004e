// myrevsort_, oldmyrevsort_ -- descending sorts carrying an index vector.
// myrevsort_ uses a fixed exchange sequence, so the order of tied values (and
// with it which of several equally bad coordinates is repaired first) does
// not depend on the host; oldmyrevsort_ hands the work to R's Rf_revsort.
#include "inverse.hpp"
#include "rmath.hpp"

namespace vk {

void myrevsort(double *vals, int *ix, int n) {
  if (n < 2) return;
  // After the pass for `last`, vals[last] is the smallest of vals[0..last].
  for (idx last = ext(n) - 1; last >= 1; --last) {
    for (idx j = 0; j < last; ++j) {
      if (vals[last] > vals[j]) {
        const double t = vals[j];
        vals[j] = vals[last];
        vals[last] = t;
        const int u = ix[j];
        ix[j] = ix[last];
        ix[last] = u;
      }
    }
  }
}

}  // namespace vk

extern "C" VK_API void myrevsort_(double *vals, int *idx, int *n) {
  vk::myrevsort(vals, idx, *n);
}

extern "C" VK_API void oldmyrevsort_(double *vals, int *idx, int *n) {
  vk::rmath::revsort(vals, idx, *n);
}
