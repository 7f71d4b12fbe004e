// emskewpred.cpp -- prediction front end: posterior probabilities of new
// observations under a mixture of any family and their hard partition.  A
// family is predicted as the skew family of its kind (with degrees of
// freedom: skew-t; without: skew-normal); one without skewness vectors has
// them set to zero, which gives the same densities.
#include "families.hpp"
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
    int st = 0;
    const auto zero_delta = [&] {
      const vk::idx len = vk::ext(p) * vk::ext(g);
      for (vk::idx e = 0; e < len; ++e) delta[e] = 0.0;
    };
    const bool known = vk::with_family(*distr, [&](auto tag) {
      using F = typename decltype(tag)::type;
      if (!F::kHasSkew) zero_delta();
      if (F::kHasDof) predmixdamst_(x, n, p, g, pro, mu, sigma, dof, delta, tau, &st);
      else predmixdamsn_(x, n, p, g, pro, mu, sigma, delta, tau, &st);
    });
    // An unknown code: tau as the caller passed it; one below every
    // family's code also has delta cleared, as the routine always has.
    if (!known && *distr < 1) zero_delta();
    tau2clust_(tau, n, g, clust);
    return st;
  });
}
