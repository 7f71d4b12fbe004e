// mstepmsn_ -- skew-normal M-step: locations and skewness vectors from the
// entry values, then scatter matrices about the new ones, then the
// structure step.
//
// Three comparisons with the least weight 2: location and skewness are kept
// to zero only when sumtau_k < 2 (a NaN weight updates them); the scatter is
// formed only when sumtau_k > 2 (exactly 2, or NaN, gives a zero matrix).
#include "frame.hpp"
#include "getcov.hpp"
#include "kernels_skew.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void mstepmsn_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *ew,
                                 double *ew2, double *sumtau, double *sumew2,
                                 double *mu, double *sigma, double *delta) {
  vk::entry(false, [&] {
    using vk::idx;
    const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    // Fixed scratch on the stack: the sums cannot fail for want of memory.
    // The sums of all components are formed in one pass over the data each.
    vk::kern::SkewScratch ks;
    const vk::kern::Which upd{sumtau, vk::kern::Which::kNotBelow2};
    const vk::kern::Which full{sumtau, vk::kern::Which::kAbove2};

    // The sums land in mu and delta once all of them are formed.
    vk::kern::msn_location_g(nn, pp, gg, x, mu, delta, tau, ew, upd, mu, delta, ks);
    for (idx k = 0; k < gg; ++k)
      for (idx j = 0; j < pp; ++j) {
        const idx e = j + k * pp;
        mu[e] = upd(k) ? mu[e] / sumtau[k] : 0.0;
        delta[e] = upd(k) ? delta[e] / sumew2[k] : 0.0;
      }

    vk::kern::msn_scatter_g(nn, pp, gg, x, mu, delta, tau, ew, ew2, full, sigma, ks);
    for (idx k = 0; k < gg; ++k) {
      double *sk = sigma + k * pp * pp;
      for (idx c = 0; c < pp; ++c)
        for (idx r = 0; r <= c; ++r) {
          const double v = full(k) ? sk[r + c * pp] / sumtau[k] : 0.0;
          sk[r + c * pp] = v;
          sk[c + r * pp] = v;
        }
    }

    vk::getcov(sigma, sumtau, *n, *p, *g, *covtype);
  });
}
