// denmst_ -- skew-t component log-densities logden(i,k) = log f_k(x_i).
#include "skewt.hpp"
#include "st_density.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

// Evaluates skew-t log-densities through the evaluate template in its Density mode, with null for
// every latent-expectation output. The exported denmst_ packs its arguments into a State and ends
// in this same call, so the family's hook and the export cannot drift apart.
int Family::density(const State &s, double *logden, Work &) {
  return evaluate<Mode::Density>(s.x, s.n, s.p, s.g, s.mu, s.sigma, s.dof,
                                 s.delta, logden, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr);
}

}  // namespace vk::skewt

extern "C" VK_API void denmst_(double *x, int *n, int *p, int *g, double *mu,
                               double *sigma, double *dof, double *delta,
                               double *logden, int *error) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    // The flags may be null here because density ignores its work object.
    vk::skewt::Work w(nullptr);
    return vk::skewt::Family::density({x, *n, *p, *g, nullptr, mu, sigma,
                                       nullptr, nullptr, nullptr, dof, delta},
                                      logden, w);
  });
}
