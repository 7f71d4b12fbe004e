// estepmst_ -- skew-t E-step: posterior probabilities, latent expectations,
// their per-component weighted sums and the new mixing proportions.
#include "skewt.hpp"
#include "parallel.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

void Family::estep_sums(const State &s) {
  const idx nn = ext(s.n), gg = ext(s.g);
  for (idx k = 0; k < gg; ++k) {
    const idx off = k * nn;
    par::ChunkSum cst, csw, csu2, csd;  // in chunk order
    for (idx i = 0; i < nn; ++i) {
      const double t = s.tau[off + i];
      cst.s = cst.s + t;
      csw.s = csw.s + t * s.eweight[off + i];
      csu2.s = csu2.s + t * s.eweightu2[off + i];
      csd.s = csd.s + t * s.dofterm[off + i];
      if (par::chunk_end(i, nn)) {
        cst.flush();
        csw.flush();
        csu2.flush();
        csd.flush();
      }
    }
    const double st = cst.total, sw = csw.total, su2 = csu2.total, sd = csd.total;
    s.sumtau[k] = st;
    s.sumeweight[k] = sw;
    s.sumeweightu2[k] = su2;
    s.dofconst[k] = sd;
    s.pro[k] = nn > 0 ? st / static_cast<double>(s.n) : 0.0;
    if (st < 2.0) s.pro[k] = 0.0;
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
    vk::skewt::Work w(dofflag);
    return vk::estep<vk::skewt::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, delta,
         eweight, dofterm, eweightu, eweightu2, sumeweight, sumeweightu2,
         dofconst},
        w);
  });
}
