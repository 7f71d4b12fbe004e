// predmixdamsn_ -- posterior probabilities of new observations under a
// skew-normal mixture with given parameters and proportions (the shared
// prediction of family.hpp).
#include "skewnormal.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void predmixdamsn_(double *x, int *n, int *p, int *g,
                                     double *pro, double *mu, double *sigma,
                                     double *delta, double *tau, int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g)}, [&] {
    vk::skewnormal::Family::Work w(*p, *g);
    return vk::predict<vk::skewnormal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, nullptr, nullptr, delta, nullptr,
         nullptr, nullptr},
        w);
  });
}
