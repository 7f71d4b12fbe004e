// mstepmsn_ -- skew-normal M-step: locations and skewness vectors from the
// entry values, then scatter matrices about the new ones, then the
// structure step.
//
// Three comparisons with the least weight 2: location and skewness are kept
// to zero only when sumtau_k < 2 (a NaN weight updates them); the scatter is
// formed only when sumtau_k > 2 (exactly 2, or NaN, gives a zero matrix).
#include "structure.hpp"
#include "kernels_skew.hpp"
#include "skewnormal.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

void Family::mstep(const State &s, int covtype, Fitting) {
  const idx nn = ext(s.n), pp = ext(s.p), gg = ext(s.g);
  double *mu = s.mu, *sigma = s.sigma, *delta = s.delta;
  const double *sumtau = s.sumtau, *sumew2 = s.sumew2;
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  // The sums of all components are formed in one pass over the data each.
  kern::SkewScratch ks;
  const kern::Which upd{sumtau, kern::Which::kNotBelow2};
  const kern::Which full{sumtau, kern::Which::kAbove2};

  // The sums land in mu and delta once all of them are formed.
  kern::location_g<kern::SkewNormalSums>(nn, pp, gg, s.x, mu, delta, s.tau,
                                         s.ew, nullptr, upd, mu, delta, ks);
  kern::divide_location(pp, gg, upd, mu, sumtau, delta, sumew2);

  kern::scatter_g<kern::SkewNormalSums>(nn, pp, gg, s.x, mu, delta, s.tau, s.ew,
                                        s.ew2, nullptr, full, sigma, ks);
  kern::divide_scatter(pp, gg, full, sigma, sumtau);

  structure(covtype).apply(sigma, sumtau, s.n, s.p, s.g);
}

}  // namespace vk::skewnormal

extern "C" VK_API void mstepmsn_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *ew,
                                 double *ew2, double *sumtau, double *sumew2,
                                 double *mu, double *sigma, double *delta) {
  vk::entry(false, [&] {
    vk::skewnormal::Family::mstep({x, *n, *p, *g, nullptr, mu, sigma, tau,
                                   sumtau, nullptr, delta, ew, ew2, sumew2},
                                  *covtype, vk::Fitting::unlabelled);
  });
}
