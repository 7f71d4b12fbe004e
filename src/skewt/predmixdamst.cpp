// predmixdamst_ -- posterior probabilities of new observations under a
// given skew-t mixture (the shared prediction of family.hpp).
#include "skewt.hpp"
#include "velkora_skewt.h"

extern "C" VK_API void predmixdamst_(double *x, int *n, int *p, int *g,
                                     double *pro, double *mu, double *sigma,
                                     double *dof, double *delta, double *tau,
                                     int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g)}, [&] {
    vk::skewt::Work w(nullptr);
    return vk::predict<vk::skewt::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, nullptr, nullptr, dof, delta}, w);
  });
}
