// scaestepmvt_ -- unnormalised t-weighted location and scatter sums of each
// component at the given tau, weights and locations (the classification sums
// of a labelled-data fit).
#include "frame.hpp"
#include "t_kernels.hpp"
#include "velkora_t.h"

extern "C" VK_API void scaestepmvt_(double *x, int *n, int *p, int *g,
                                    double *tau, double *tweight, double *mu,
                                    double *locsum, double *scatsum) {
  using vk::idx;
  const idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
  for (idx k = 0; k < gg; ++k) {
    const double *tk = tau + k * nn, *uk = tweight + k * nn;
    const double *mk = mu + k * pp;
    double *lk = locsum + k * pp, *sk = scatsum + k * pp * pp;
    for (idx j = 0; j < pp; ++j)
      lk[j] = vk::t::weighted_sum(nn, x + j * nn, tk, uk);
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double v = vk::t::weighted_scatter(nn, x + r * nn, mk[r],
                                                 x + c * nn, mk[c], tk, uk);
        sk[r + c * pp] = v;
        sk[c + r * pp] = v;
      }
  }
}
