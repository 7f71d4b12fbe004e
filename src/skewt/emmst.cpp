// emmst_ -- EM fit of a skew-t mixture: E-step, M-step and degrees-of-freedom
// update (upper end 200) per iteration, with the library's stopping rule.
#include "em.hpp"
#include "dof.hpp"
#include "st_estep.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void emmst_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *dof, double *delta, double *tau,
                              double *eweight, double *dofterm,
                              double *eweightu, double *eweightu2,
                              double *sumtau, double *sumeweight,
                              double *sumeweightu2, double *dofconst,
                              double *loglik, double *lktrace, int *error,
                              int *itmax, double *epsilon) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    // Every component re-estimates its degrees of freedom, so the E-step
    // computes every degrees-of-freedom term.
    vk::Buffer<int> dofflag(vk::ext(g));
    for (vk::idx k = 0; k < dofflag.size(); ++k) dofflag[k] = 1;
    return vk::em::unlabelled(
               *itmax, *epsilon, lktrace, loglik,
               [&] {
                 return vk::skewt::estep(x, *n, *p, *g, pro, mu, sigma, dof,
                                         delta, tau, eweight, dofterm, eweightu,
                                         eweightu2, sumtau, sumeweight,
                                         sumeweightu2, dofconst, loglik,
                                         dofflag.data(), nullptr);
               },
               [&] {
                 mstepmst_(x, n, p, g, covtype, tau, eweight, eweightu,
                           eweightu2, sumtau, sumeweight, sumeweightu2, mu,
                           sigma, delta);
                 vk::getdof(*n, *g, sumtau, dofconst, dof, 200.0);
               })
        .status;
  });
}
