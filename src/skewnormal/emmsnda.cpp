// emmsnda_ -- skew-normal fit from labelled data: starting values from the
// labels (20 iterations of the unlabelled EM), labelled E-steps alternating
// with the ordinary M-step, and the unnormalised sums at the fit.
//
// Unlike emmsn_: the test starts after iteration min(itmax, 20), uses
// |l| eps, status 1 is written at the last iteration even when the test then
// holds, an E-step code is passed on without offset, and any start-up
// failure is 4 (scratch failure excepted, which passes on as it is).
#include "em.hpp"
#include "frame.hpp"
#include "velkora_frontends.h"
#include "rmath.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void emmsnda_(double *x, int *n, int *p, int *g, int *covtype,
                                double *pro, double *mu, double *sigma,
                                double *delta, double *tau, double *ew,
                                double *ew2, double *sumtau, double *sumew2,
                                double *locsum, double *skewsum,
                                double *scatsum, double *loglik,
                                double *lktrace, int *clust, int *itmax,
                                double *epsilon, int *error) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g), loglik}, [&] {
    int niter = 20, st = 0;
    initmsn_(x, n, p, g, covtype, pro, mu, sigma, delta, tau, ew, ew2, sumtau,
             sumew2, locsum, skewsum, scatsum, loglik, clust, &st, &niter);
    if (st != 0) return vk::relayer(st, 4);
    *loglik = 0.0;
    const int itm = *itmax;
    const vk::em::Outcome out = vk::em::labelled(
        itm, vk::rmath::imin2(itm, 20), *epsilon, lktrace, loglik,
        [&] {
          int st = 0;
          estepmsnda_(x, n, p, g, pro, mu, sigma, delta, tau, ew, ew2, sumtau,
                      sumew2, loglik, clust, &st);
          return st;
        },
        [&] {
          mstepmsn_(x, n, p, g, covtype, tau, ew, ew2, sumtau, sumew2, mu,
                    sigma, delta);
        });
    if (out.exit != vk::em::Exit::estep_failed)  // no sums after a failure
      scaestepmsn_(x, n, p, g, tau, ew, ew2, mu, delta, locsum, skewsum,
                   scatsum);
    return out.status;
  });
}
