// mstepmst_ -- skew-t M-step: scale matrices from the entry locations and
// skewness vectors, the structure step, then new locations and skewness
// vectors, both from the entry values.  Degrees of freedom are left alone.
#include "frame.hpp"
#include "getcov.hpp"
#include "kernels_skew.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void mstepmst_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *eweight,
                                 double *eweightu, double *eweightu2,
                                 double *sumtau, double *sumeweight,
                                 double *sumeweightu2, double *mu,
                                 double *sigma, double *delta) {
  vk::entry(false, [&] {
    using vk::idx;
    const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    // Fixed scratch on the stack: the sums cannot fail for want of memory.
    // The sums of all components are formed in one pass over the data each.
    vk::kern::SkewScratch ks;
    const vk::kern::Which live{sumtau, vk::kern::Which::kNotBelow2};

    vk::kern::mst_scatter_g(nn, pp, gg, x, mu, delta, tau, eweight, eweightu,
                            eweightu2, live, sigma, ks);
    for (idx k = 0; k < gg; ++k) {
      double *sk = sigma + k * pp * pp;
      for (idx b = 0; b < pp; ++b)
        for (idx a = 0; a <= b; ++a) {
          const double v = live(k) ? sk[a + b * pp] / sumtau[k] : 0.0;
          sk[a + b * pp] = v;
          sk[b + a * pp] = v;
        }
    }

    if (*covtype != 3) vk::getcov(sigma, sumtau, *n, *p, *g, *covtype);

    // The sums land in mu and delta once all of them are formed.
    vk::kern::mst_location_g(nn, pp, gg, x, mu, delta, tau, eweight, eweightu, live,
                             mu, delta, ks);
    for (idx k = 0; k < gg; ++k)
      for (idx j = 0; j < pp; ++j) {
        const idx e = j + k * pp;
        mu[e] = live(k) ? mu[e] / sumeweight[k] : 0.0;
        delta[e] = live(k) ? delta[e] / sumeweightu2[k] : 0.0;
      }
  });
}
