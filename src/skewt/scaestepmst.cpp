// scaestepmst_ -- classification sums of a skew-t labelled-data fit: the
// numerators of the M-step's scale, location and skewness updates (the same
// sums, kernels_skew.hpp), neither divided nor thresholded.
#include "kernels_skew.hpp"
#include "skewt.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

void Family::class_sums(const State &s, double *locsum, double *skewsum,
                        double *scatsum) {
  const idx nn = ext(s.n), pp = ext(s.p), gg = ext(s.g);
  kern::SkewScratch ks;  // fixed, on the stack
  kern::scatter_g<kern::SkewTSums>(nn, pp, gg, s.x, s.mu, s.delta, s.tau,
                                   s.eweight, s.eweightu, s.eweightu2,
                                   kern::Which{}, scatsum, ks);
  for (idx k = 0; k < gg; ++k) kern::mirror_upper(pp, scatsum + k * pp * pp);
  kern::location_g<kern::SkewTSums>(nn, pp, gg, s.x, s.mu, s.delta, s.tau,
                                    s.eweight, s.eweightu, kern::Which{},
                                    locsum, skewsum, ks);
}

}  // namespace vk::skewt

extern "C" VK_API void scaestepmst_(double *x, int *n, int *p, int *g,
                                    double *tau, double *eweight,
                                    double *eweightu, double *eweightu2,
                                    double *mu, double *delta, double *locsum,
                                    double *skewsum, double *scatsum) {
  vk::entry(false, [&] {
    vk::skewt::Family::class_sums(
        {x, *n, *p, *g, nullptr, mu, nullptr, tau, nullptr, nullptr, nullptr,
         delta, eweight, nullptr, eweightu, eweightu2},
        locsum, skewsum, scatsum);
  });
}
