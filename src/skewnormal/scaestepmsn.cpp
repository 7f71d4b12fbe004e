// scaestepmsn_ -- unnormalised skew-normal sums (location, skewness,
// scatter) at given weights, parameters and latent moments: what a
// labelled-data fit hands back for pooling over data sets.  No division and
// no threshold; each scatter term is added to the running sum on its own
// (unlike the M-step, which adds their combination).
#include "kernels_skew.hpp"
#include "skewnormal.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

void Family::class_sums(const State &s, double *locsum, double *skewsum,
                        double *scatsum) {
  const idx nn = ext(s.n), pp = ext(s.p), gg = ext(s.g);
  // The location and skewness sums are the M-step's (kernels_skew.hpp).
  kern::SkewScratch ks;  // fixed, on the stack
  kern::location_g<kern::SkewNormalSums>(nn, pp, gg, s.x, s.mu, s.delta, s.tau,
                                         s.ew, nullptr, kern::Which{}, locsum,
                                         skewsum, ks);
  for (idx k = 0; k < gg; ++k) {
    const double *tk = s.tau + k * nn, *ek = s.ew + k * nn, *e2k = s.ew2 + k * nn;
    const double *muk = s.mu + k * pp, *dk = s.delta + k * pp;
    double *sk = scatsum + k * pp * pp;
    for (idx c = 0; c < pp; ++c) {
      for (idx r = 0; r <= c; ++r) {
        const double *xr = s.x + r * nn, *xc = s.x + c * nn;
        const double mr = muk[r], mc = muk[c], dr = dk[r], dc = dk[c];
        const double drc = dr * dc;
        double acc = 0.0;
        for (idx i = 0; i < nn; ++i) {
          const double er = xr[i] - mr, ec = xc[i] - mc;
          acc = acc + (er * ec) * tk[i];
          acc = acc - ((dr * ek[i]) * ec) * tk[i];
          acc = acc - ((ek[i] * dc) * er) * tk[i];
          acc = acc + (e2k[i] * drc) * tk[i];
        }
        sk[r + c * pp] = acc;
        sk[c + r * pp] = acc;
      }
    }
  }
}

}  // namespace vk::skewnormal

extern "C" VK_API void scaestepmsn_(double *x, int *n, int *p, int *g,
                                    double *tau, double *ew, double *ew2,
                                    double *mu, double *delta, double *locsum,
                                    double *skewsum, double *scatsum) {
  vk::entry(false, [&] {
    vk::skewnormal::Family::class_sums({x, *n, *p, *g, nullptr, mu, nullptr, tau,
                                        nullptr, nullptr, delta, ew, ew2, nullptr},
                                       locsum, skewsum, scatsum);
  });
}
