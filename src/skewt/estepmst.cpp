// estepmst_ -- skew-t E-step: posterior probabilities, latent expectations,
// their per-component weighted sums and the new mixing proportions.
#include "st_estep.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void estepmst_(double *x, int *n, int *p, int *g,
                                 double *pro, double *mu, double *sigma,
                                 double *dof, double *delta, double *tau,
                                 double *eweight, double *dofterm,
                                 double *eweightu, double *eweightu2,
                                 double *sumtau, double *sumeweight,
                                 double *sumeweightu2, double *dofconst,
                                 double *loglik, int *error, int *dofflag) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    return vk::skewt::estep(x, *n, *p, *g, pro, mu, sigma, dof, delta, tau,
                              eweight, dofterm, eweightu, eweightu2, sumtau,
                              sumeweight, sumeweightu2, dofconst, loglik,
                              dofflag, nullptr);
  });
}
