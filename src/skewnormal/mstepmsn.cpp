// mstepmsn_ -- skew-normal M-step: locations and skewness vectors from the
// entry values, then scatter matrices about the new ones, then the
// structure step.
//
// Three comparisons with the least weight 2: location and skewness are kept
// to zero only when sumtau_k < 2 (a NaN weight updates them); the scatter is
// formed only when sumtau_k > 2 (exactly 2, or NaN, gives a zero matrix).
#include "frame.hpp"
#include "getcov.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void mstepmsn_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *ew,
                                 double *ew2, double *sumtau, double *sumew2,
                                 double *mu, double *sigma, double *delta) {
  vk::guard(nullptr, [&] {
    using vk::idx;
    const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);

    for (idx k = 0; k < gg; ++k) {
      const double *tk = tau + k * nn, *ek = ew + k * nn;
      for (idx j = 0; j < pp; ++j) {
        double &mjk = mu[j + k * pp], &djk = delta[j + k * pp];
        if (sumtau[k] < 2.0) {
          mjk = 0.0;
          djk = 0.0;
          continue;
        }
        const double *xj = x + j * nn;
        const double m0 = mjk, d0 = djk;
        double dsum = 0.0, msum = 0.0;
        for (idx i = 0; i < nn; ++i) {
          dsum = dsum + ((xj[i] - m0) * ek[i]) * tk[i];
          msum = msum + (xj[i] - ek[i] * d0) * tk[i];
        }
        mjk = msum / sumtau[k];
        djk = dsum / sumew2[k];
      }
    }

    for (idx k = 0; k < gg; ++k) {
      double *sk = sigma + k * pp * pp;
      const bool full = sumtau[k] > 2.0;
      const double *tk = tau + k * nn, *ek = ew + k * nn, *e2k = ew2 + k * nn;
      const double *muk = mu + k * pp, *dk = delta + k * pp;
      for (idx c = 0; c < pp; ++c) {
        for (idx r = 0; r <= c; ++r) {
          double v = 0.0;
          if (full) {
            const double *xr = x + r * nn, *xc = x + c * nn;
            const double mr = muk[r], mc = muk[c], dr = dk[r], dc = dk[c];
            const double drc = dr * dc;
            double s = 0.0;
            for (idx i = 0; i < nn; ++i) {
              const double er = xr[i] - mr, ec = xc[i] - mc;
              const double br =
                  (((er * ec) - (ek[i] * dr) * ec) - (ek[i] * dc) * er) +
                  e2k[i] * drc;
              s = s + br * tk[i];
            }
            v = s / sumtau[k];
          }
          sk[r + c * pp] = v;
          sk[c + r * pp] = v;
        }
      }
    }

    vk::getcov(sigma, sumtau, *n, *p, *g, *covtype);
  });
}
