// scaestepmvn -- classification sums of the normal labelled-data fit:
// unnormalised weighted location and scatter sums at given weights and
// locations.
#include "normal.hpp"
#include "velkora_normal.h"
#include "wsums.hpp"

namespace vk::normal {

void class_sums(int n, int p, int g, const double *x, const double *tau,
                const double *mu, double *locsum, double *scatsum) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  for (idx k = 0; k < gg; ++k) {
    const wsum::Weight1 w{tau + k * nn};
    double *sk = scatsum + k * pp * pp;
    wsum::wcolsums(nn, pp, x, w, locsum + k * pp);
    wsum::wscatter_upper(nn, pp, x, mu + k * pp, w, sk, pp);
    wsum::mirror_upper(pp, sk);
  }
}

}  // namespace vk::normal

extern "C" VK_API void scaestepmvn_(double *x, int *n, int *p, int *g,
                                    double *tau, double *mu, double *locsum,
                                    double *scatsum) {
  if (*n <= 0 || *p <= 0 || *g <= 0) return;
  vk::normal::class_sums(*n, *p, *g, x, tau, mu, locsum, scatsum);
}
