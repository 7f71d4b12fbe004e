// predmixdamsn_ -- posterior probabilities of new observations under a
// skew-normal mixture with given parameters and proportions.
#include "frame.hpp"
#include "tau.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void predmixdamsn_(double *x, int *n, int *p, int *g,
                                     double *pro, double *mu, double *sigma,
                                     double *delta, double *tau, int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g)}, [&] {
    int st = 0;
    denmsn_(x, n, p, g, mu, sigma, delta, tau, &st);
    if (st != 0) return vk::relayer(st, 22);
    double loglik = 0.0;
    vk::gettau(tau, pro, &loglik, *n, *g, &st);
    return st != 0 ? vk::relayer(st, 23) : 0;
  });
}
