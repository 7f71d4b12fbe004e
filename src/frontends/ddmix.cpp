// ddmix.cpp -- component log-densities of a mixture of any family: the
// family's own log-density routine (its logden hook).  It writes no status
// of its own; the status argument is the density routine's.
#include "families.hpp"
#include "frame.hpp"
#include "velkora_frontends.h"

extern "C" VK_API void ddmix(double *x, int *n, int *p, int *g, int *distr,
                             double *mu, double *sigma, double *dof,
                             double *delta, double *logden, int *error) {
  vk::entry(false, [&] {
    vk::with_family(*distr, [&](auto tag) {
      decltype(tag)::type::logden(x, n, p, g, mu, sigma, dof, delta, logden, error);
    });
  });
}
