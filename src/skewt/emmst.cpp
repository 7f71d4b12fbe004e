// emmst_ -- EM fit of a skew-t mixture: the shared unlabelled fit
// (family.hpp) over the skew-t family's hooks; every component re-estimates
// its degrees of freedom (upper end 200) after each M-step, so the E-steps
// compute every degrees-of-freedom term.
#include "skewt.hpp"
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
  vk::run_fit<vk::skewt::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, delta, eweight, dofterm, eweightu, eweightu2, sumeweight, sumeweightu2, dofconst}, *covtype, *itmax, *epsilon, lktrace, error, nullptr);
}
