// emmvt_ -- EM fit of a t mixture from starting parameters: the shared
// unlabelled fit (family.hpp) over the t family's hooks; the M-step
// re-estimates the degrees of freedom.
#include "t.hpp"
#include "velkora_t.h"

extern "C" VK_API void emmvt_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *dof, double *tau, double *tweight,
                              double *sumtau, double *sumtauw,
                              double *dofconst, double *loglik,
                              double *lktrace, int *error, int *itmax,
                              double *epsilon) {
  vk::run_fit<vk::t::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, dof, tweight, sumtauw, dofconst}, *covtype, *itmax, *epsilon, lktrace, error, nullptr);
}
