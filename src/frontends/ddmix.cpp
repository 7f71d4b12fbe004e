// ddmix.cpp -- component log-densities of a mixture of any family: hands its
// arguments by position to the family's density routine.  It writes no
// status of its own; the status argument is the density routine's.
#include "frame.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

extern "C" VK_API void ddmix(double *x, int *n, int *p, int *g, int *distr,
                             double *mu, double *sigma, double *dof,
                             double *delta, double *logden, int *error) {
  vk::entry(false, [&] {
    switch (*distr) {
      case 1: denmvn_(x, n, p, g, mu, sigma, logden, error); break;
      case 2: denmvt(x, n, p, g, mu, sigma, dof, logden, error); break;
      case 3: denmsn_(x, n, p, g, mu, sigma, delta, logden, error); break;
      case 4: denmst_(x, n, p, g, mu, sigma, dof, delta, logden, error); break;
      default: break;
    }
  });
}
