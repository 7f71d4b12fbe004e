// emmsn_ -- EM fit of a skew-normal mixture: the shared unlabelled fit
// (family.hpp) over the skew-normal family's hooks.
#include "skewnormal.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void emmsn_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *delta, double *tau, double *ew,
                              double *ew2, double *sumtau, double *sumew2,
                              double *loglik, double *lktrace, int *error,
                              int *itmax, double *epsilon) {
  vk::run_fit<vk::skewnormal::Family>({x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, delta, ew, ew2, sumew2}, *covtype, *itmax, *epsilon, lktrace, error, nullptr);
}
