// estepmsn_ -- skew-normal E-step: log-densities and latent moments,
// posterior probabilities and log-likelihood, then the per-component sums
// and the new proportions (0 for a component with weight below 2, NaN
// included).
#include "skewnormal.hpp"
#include "parallel.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

void Family::estep_sums(const State &s) {
  const idx nn = ext(s.n), gg = ext(s.g);
  for (idx k = 0; k < gg; ++k) {
    const double *tk = s.tau + k * nn, *e2k = s.ew2 + k * nn;
    double sums[2];  // in chunk order, over the threads
    par::sums(nn, sums, [&](idx i, double (&t)[2]) {
      t[0] = tk[i];
      t[1] = tk[i] * e2k[i];
    });
    const double st = sums[0];
    s.sumtau[k] = st;
    s.sumew2[k] = sums[1];
    s.pro[k] = proportion(st, s.n);
  }
}

}  // namespace vk::skewnormal

extern "C" VK_API void estepmsn_(double *x, int *n, int *p, int *g, double *pro,
                                 double *mu, double *sigma, double *delta,
                                 double *tau, double *ew, double *ew2,
                                 double *sumtau, double *sumew2, double *loglik,
                                 int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    vk::skewnormal::Family::Work w(*p, *g);
    return vk::estep<vk::skewnormal::Family>({x, *n, *p, *g, pro, mu, sigma, tau,
                                              sumtau, loglik, delta, ew, ew2,
                                              sumew2},
                                             w);
  });
}
