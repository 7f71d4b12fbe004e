// scaestepmst_ -- classification sums of a skew-t labelled-data fit: the
// numerators of the M-step's scale, location and skewness updates, neither
// divided nor thresholded.
#include "frame.hpp"
#include "st_scatter.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void scaestepmst_(double *x, int *n, int *p, int *g,
                                    double *tau, double *eweight,
                                    double *eweightu, double *eweightu2,
                                    double *mu, double *delta, double *locsum,
                                    double *skewsum, double *scatsum) {
  using vk::idx;
  const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
  for (idx k = 0; k < gg; ++k) {
    const idx off = k * nn;
    double *sk = scatsum + k * pp * pp;
    for (idx b = 0; b < pp; ++b)
      for (idx a = 0; a <= b; ++a) {
        const double v = vk::skewt::scatter_sum(
            nn, x, a, b, mu + k * pp, delta + k * pp, tau + off, eweight + off,
            eweightu + off, eweightu2 + off);
        sk[a + b * pp] = v;
        sk[b + a * pp] = v;
      }
  }
  for (idx k = 0; k < gg; ++k) {
    const idx off = k * nn;
    for (idx j = 0; j < pp; ++j)
      vk::skewt::location_sums(nn, x + j * nn, mu[j + k * pp],
                               delta[j + k * pp], tau + off, eweight + off,
                               eweightu + off, locsum[j + k * pp],
                               skewsum[j + k * pp]);
  }
}
