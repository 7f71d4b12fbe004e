// scaestepmsn_ -- unnormalised skew-normal sums (location, skewness,
// scatter) at given weights, parameters and latent moments: what a
// labelled-data fit hands back for pooling over data sets.  No division and
// no threshold; each scatter term is added to the running sum on its own.
#include "frame.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void scaestepmsn_(double *x, int *n, int *p, int *g,
                                    double *tau, double *ew, double *ew2,
                                    double *mu, double *delta, double *locsum,
                                    double *skewsum, double *scatsum) {
  vk::entry(false, [&] {
    using vk::idx;
    const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    for (idx k = 0; k < gg; ++k) {
      const double *tk = tau + k * nn, *ek = ew + k * nn, *e2k = ew2 + k * nn;
      const double *muk = mu + k * pp, *dk = delta + k * pp;
      for (idx j = 0; j < pp; ++j) {
        const double *xj = x + j * nn;
        const double mj = muk[j], dj = dk[j];
        double ls = 0.0, ss = 0.0;
        for (idx i = 0; i < nn; ++i) {
          ls = ls + (xj[i] - dj * ek[i]) * tk[i];
          ss = ss + ((xj[i] - mj) * ek[i]) * tk[i];
        }
        locsum[j + k * pp] = ls;
        skewsum[j + k * pp] = ss;
      }
      double *sk = scatsum + k * pp * pp;
      for (idx c = 0; c < pp; ++c) {
        for (idx r = 0; r <= c; ++r) {
          const double *xr = x + r * nn, *xc = x + c * nn;
          const double mr = muk[r], mc = muk[c], dr = dk[r], dc = dk[c];
          const double drc = dr * dc;
          double s = 0.0;
          for (idx i = 0; i < nn; ++i) {
            const double er = xr[i] - mr, ec = xc[i] - mc;
            s = s + (er * ec) * tk[i];
            s = s - ((dr * ek[i]) * ec) * tk[i];
            s = s - ((ek[i] * dc) * er) * tk[i];
            s = s + (e2k[i] * drc) * tk[i];
          }
          sk[r + c * pp] = s;
          sk[c + r * pp] = s;
        }
      }
    }
  });
}
