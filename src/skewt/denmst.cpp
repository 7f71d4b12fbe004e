// denmst_ -- skew-t component log-densities logden(i,k) = log f_k(x_i).
#include "st_density.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void denmst_(double *x, int *n, int *p, int *g, double *mu,
                               double *sigma, double *dof, double *delta,
                               double *logden, int *error) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    return vk::skewt::evaluate<vk::skewt::Mode::Density>(
        x, *n, *p, *g, mu, sigma, dof, delta, logden, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr);
  });
}
