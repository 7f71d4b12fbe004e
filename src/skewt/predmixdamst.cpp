// predmixdamst_ -- posterior probabilities of new observations under a
// given skew-t mixture.
#include "st_density.hpp"
#include "tau.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void predmixdamst_(double *x, int *n, int *p, int *g,
                                     double *pro, double *mu, double *sigma,
                                     double *dof, double *delta, double *tau,
                                     int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g)}, [&] {
    int st = vk::skewt::evaluate<vk::skewt::Mode::Density>(
        x, *n, *p, *g, mu, sigma, dof, delta, tau, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr);
    if (st != 0) return vk::relayer(st, 22);
    double loglik = 0.0;  // not returned
    vk::gettau(tau, pro, &loglik, *n, *g, &st);
    return st != 0 ? vk::relayer(st, 23) : 0;
  });
}
