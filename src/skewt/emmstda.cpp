// emmstda_ -- skew-t fit from labelled data: a start from the labels
// (initmst_, 20 iterations), labelled E-steps, M-steps and degrees-of-freedom
// updates (upper end 50) until the labelled-data stopping rule holds, then
// the classification sums at the fit.
#include "em.hpp"
#include "dof.hpp"
#include "rmath.hpp"
#include "st_estep.hpp"
#include "velkora_frontends.h"
#include "velkora_skewt.h"

extern "C" VK_API void emmstda_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *dof, double *delta,
                                double *tau, double *eweight, double *dofterm,
                                double *eweightu, double *eweightu2,
                                double *sumtau, double *sumeweight,
                                double *sumeweightu2, double *dofconst,
                                double *locsum, double *skewsum,
                                double *scatsum, double *loglik,
                                double *lktrace, int *clust, int *itmax,
                                double *epsilon, int *error) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g), loglik}, [&] {
    vk::Buffer<int> dofflag(vk::ext(g));
    // The start-up takes the classification sums' arrays as its unread
    // spare slots.
    int niter = 20, st = 0;
    initmst_(x, n, p, g, covtype, pro, mu, sigma, dof, delta, tau, eweight,
             dofterm, eweightu, eweightu2, sumtau, sumeweight, sumeweightu2,
             dofconst, locsum, skewsum, scatsum, loglik, clust, &st, &niter);
    if (st != 0) return vk::relayer(st, st + 4);
    for (vk::idx k = 0; k < dofflag.size(); ++k) dofflag[k] = 1;
    const vk::em::Outcome out = vk::em::labelled(
        *itmax, vk::rmath::imin2(*itmax, 20), *epsilon, lktrace, loglik,
        [&] {
          return vk::skewt::estep(x, *n, *p, *g, pro, mu, sigma, dof, delta,
                                  tau, eweight, dofterm, eweightu, eweightu2,
                                  sumtau, sumeweight, sumeweightu2, dofconst,
                                  loglik, dofflag.data(), clust);
        },
        [&] {
          mstepmst_(x, n, p, g, covtype, tau, eweight, eweightu, eweightu2,
                    sumtau, sumeweight, sumeweightu2, mu, sigma, delta);
          vk::getdof(*n, *g, sumtau, dofconst, dof, 50.0);
        });
    if (out.exit != vk::em::Exit::estep_failed)
      scaestepmst_(x, n, p, g, tau, eweight, eweightu, eweightu2, mu, delta,
                   locsum, skewsum, scatsum);
    return out.status;
  });
}
