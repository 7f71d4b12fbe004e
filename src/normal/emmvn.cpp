// emmvn -- EM driver of the normal mixture: the shared unlabelled fit
// (family.hpp) over the normal family's hooks.
#include "normal.hpp"
#include "velkora_normal.h"

extern "C" VK_API void emmvn_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *tau, double *sumtau, double *loglik,
                              double *lktrace, int *error, int *itmax,
                              double *epsilon) {
  vk::run_fit<vk::normal::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik}, *covtype, *itmax, *epsilon, lktrace, error, nullptr);
}
