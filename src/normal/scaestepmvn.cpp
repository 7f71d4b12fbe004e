// scaestepmvn -- classification sums of the normal labelled-data fit:
// unnormalised weighted location and scatter sums at given weights and
// locations.
#include "normal.hpp"
#include "velkora_normal.h"
#include "kernels_wsum.hpp"

namespace vk::normal {

void class_sums(int n, int p, int g, const double *x, const double *tau,
                const double *mu, double *locsum, double *scatsum) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  kern::WsumScratch ws;  // fixed, on the stack
  kern::wcolsums_g(nn, pp, gg, x, tau, nullptr, kern::Which{}, locsum, ws);
  kern::wscatter_upper_g(nn, pp, gg, x, mu, tau, nullptr, kern::Which{}, scatsum, ws);
  for (idx k = 0; k < gg; ++k) kern::mirror_upper(pp, scatsum + k * pp * pp);
}

}  // namespace vk::normal

extern "C" VK_API void scaestepmvn_(double *x, int *n, int *p, int *g,
                                    double *tau, double *mu, double *locsum,
                                    double *scatsum) {
  vk::entry(vk::bad_counts(n, p, g), [&] {
    vk::normal::class_sums(*n, *p, *g, x, tau, mu, locsum, scatsum);
  });
}
