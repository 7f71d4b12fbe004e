// estepmst_ -- skew-t E-step: posterior probabilities, latent expectations,
// their per-component weighted sums and the new mixing proportions.
#include "skewt.hpp"
#include "parallel.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

// Reads tau and the latent expectations as they stand, so both must be filled first; label_sums
// puts the indicators into tau before calling this. It overwrites pro, so posteriors that need the
// old proportions have to be formed earlier.
void Family::estep_sums(const State &s) {
  const idx nn = ext(s.n), gg = ext(s.g);
  for (idx k = 0; k < gg; ++k) {
    const idx off = k * nn;
    double sums[4];  // in chunk order, over the threads
    // One pass forms all four sums: the body writes observation i's terms into t, and tau and the
    // expectations are stored n values per component, hence off + i.
    par::sums(nn, sums, [&](idx i, double (&t)[4]) {
      const double ti = s.tau[off + i];
      t[0] = ti;
      t[1] = ti * s.eweight[off + i];
      t[2] = ti * s.eweightu2[off + i];
      t[3] = ti * s.dofterm[off + i];
    });
    const double st = sums[0], sw = sums[1], su2 = sums[2], sd = sums[3];
    s.sumtau[k] = st;
    s.sumeweight[k] = sw;
    s.sumeweightu2[k] = su2;
    s.dofconst[k] = sd;
    // With n = 200, a sum of 50 gives 0.25 but 1.5 gives 0, so the proportions can total less than
    // 1; sumtau keeps the 1.5.
    s.pro[k] = proportion(st, s.n);
  }
}

}  // namespace vk::skewt

extern "C" VK_API void estepmst_(double *x, int *n, int *p, int *g,
                                 double *pro, double *mu, double *sigma,
                                 double *dof, double *delta, double *tau,
                                 double *eweight, double *dofterm,
                                 double *eweightu, double *eweightu2,
                                 double *sumtau, double *sumeweight,
                                 double *sumeweightu2, double *dofconst,
                                 double *loglik, int *error, int *dofflag) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    // Borrows the caller's switch array without copying it.
    vk::skewt::Work w(dofflag);
    return vk::estep<vk::skewt::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, delta,
         eweight, dofterm, eweightu, eweightu2, sumeweight, sumeweightu2,
         dofconst},
        w);
  });
}
