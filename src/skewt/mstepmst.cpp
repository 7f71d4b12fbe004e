// mstepmst_ -- skew-t M-step: scale matrices from the entry locations and
// skewness vectors, the structure step, then new locations and skewness
// vectors, both from the entry values.  Degrees of freedom are left alone.
#include "frame.hpp"
#include "getcov.hpp"
#include "st_scatter.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void mstepmst_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *eweight,
                                 double *eweightu, double *eweightu2,
                                 double *sumtau, double *sumeweight,
                                 double *sumeweightu2, double *mu,
                                 double *sigma, double *delta) {
  using vk::idx;
  const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);

  for (idx k = 0; k < gg; ++k) {
    const idx off = k * nn;
    double *sk = sigma + k * pp * pp;
    const bool empty = sumtau[k] < 2.0;
    for (idx b = 0; b < pp; ++b)
      for (idx a = 0; a <= b; ++a) {
        double v = 0.0;
        if (!empty)
          v = vk::skewt::scatter_sum(nn, x, a, b, mu + k * pp, delta + k * pp,
                                     tau + off, eweight + off, eweightu + off,
                                     eweightu2 + off) /
              sumtau[k];
        sk[a + b * pp] = v;
        sk[b + a * pp] = v;
      }
  }

  if (*covtype != 3) vk::getcov(sigma, sumtau, *n, *p, *g, *covtype);

  for (idx k = 0; k < gg; ++k) {
    const idx off = k * nn;
    const bool empty = sumtau[k] < 2.0;
    for (idx j = 0; j < pp; ++j) {
      double m = 0.0, dsum = 0.0;
      vk::skewt::location_sums(nn, x + j * nn, mu[j + k * pp],
                               delta[j + k * pp], tau + off, eweight + off,
                               eweightu + off, m, dsum);
      mu[j + k * pp] = empty ? 0.0 : m / sumeweight[k];
      delta[j + k * pp] = empty ? 0.0 : dsum / sumeweightu2[k];
    }
  }
}
