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
  vk::guard(nullptr, [&] {
    using vk::idx;
    const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    // Scratch first: a failure to obtain it leaves every output untouched.
    // The sums of all components are formed in one pass over the data each.
    vk::kern::SkewScratch ks(pp, gg);
    vk::Buffer<unsigned char> upd(gg), full(gg);
    vk::Buffer<double> msum(pp * gg), dsum(pp * gg);
    for (idx k = 0; k < gg; ++k) {
      upd[k] = sumtau[k] < 2.0 ? 0 : 1;
      full[k] = sumtau[k] > 2.0 ? 1 : 0;
    }

    vk::kern::msn_location_g(nn, pp, gg, x, mu, delta, tau, ew, upd.data(),
                             msum.data(), dsum.data(), ks);
    for (idx k = 0; k < gg; ++k)
      for (idx j = 0; j < pp; ++j) {
        const idx e = j + k * pp;
        mu[e] = upd[k] ? msum[e] / sumtau[k] : 0.0;
        delta[e] = upd[k] ? dsum[e] / sumew2[k] : 0.0;
      }

    vk::kern::msn_scatter_g(nn, pp, gg, x, mu, delta, tau, ew, ew2, full.data(),
                            sigma, ks);
    for (idx k = 0; k < gg; ++k) {
      double *sk = sigma + k * pp * pp;
      for (idx c = 0; c < pp; ++c)
        for (idx r = 0; r <= c; ++r) {
          const double v = full[k] ? sk[r + c * pp] / sumtau[k] : 0.0;
          sk[r + c * pp] = v;
          sk[c + r * pp] = v;
        }
    }

    vk::getcov(sigma, sumtau, *n, *p, *g, *covtype);
  });
}
