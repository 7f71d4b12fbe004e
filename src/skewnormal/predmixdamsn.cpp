// predmixdamsn_ -- posterior probabilities of new observations under a
// skew-normal mixture with given parameters and proportions.
#include "frame.hpp"
#include "tau.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void predmixdamsn_(double *x, int *n, int *p, int *g,
                                     double *pro, double *mu, double *sigma,
                                     double *delta, double *tau, int *error) {
  *error = 0;
  // No component: nothing to predict and, as for any bad count, nothing to
  // report (the posterior step would see an empty row).
  if (*g <= 0) return;
  vk::guard(error, [&] {
    int st = 0;
    denmsn_(x, n, p, g, mu, sigma, delta, tau, &st);
    if (st != 0) {
      *error = vk::relayer(st, 22);
      return;
    }
    double loglik = 0.0;
    vk::gettau(tau, pro, &loglik, *n, *g, &st);
    if (st != 0) *error = vk::relayer(st, 23);
  });
}
