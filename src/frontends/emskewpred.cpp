// emskewpred.cpp -- prediction front end: posterior probabilities of new
// observations under a mixture of any family and their hard partition.  The
// normal and t families are predicted as skew-normal and skew-t mixtures
// with zero skewness vectors, which have the same densities.
#include "frame.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"

extern "C" VK_API void emskewpred_(double *x, int *n, int *p, int *g,
                                   int *distr, double *pro, double *mu,
                                   double *sigma, double *dof, double *delta,
                                   double *tau, int *clust, int *error) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    if (*distr <= 2) {
      const vk::idx len = vk::ext(p) * vk::ext(g);
      for (vk::idx e = 0; e < len; ++e) delta[e] = 0.0;
    }
    int st = 0;
    switch (*distr) {
      case 1:
      case 3:
        predmixdamsn_(x, n, p, g, pro, mu, sigma, delta, tau, &st);
        break;
      case 2:
      case 4:
        predmixdamst_(x, n, p, g, pro, mu, sigma, dof, delta, tau, &st);
        break;
      default:
        break;  // tau keeps what the caller passed
    }
    tau2clust_(tau, n, g, clust);
    return st;
  });
}
