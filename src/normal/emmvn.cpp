// emmvn -- EM driver of the normal mixture: E-step, trace, M-step until the
// iteration limit or the shared stopping rule (em.hpp).
#include "em.hpp"
#include "normal.hpp"
#include "velkora_normal.h"

extern "C" VK_API void emmvn_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *tau, double *sumtau, double *loglik,
                              double *lktrace, int *error, int *itmax,
                              double *epsilon) {
  // No iteration asked for: nothing to do and no scratch needed.
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g) || *itmax <= 0}, [&] {
    // All scratch up front: a failure leaves every output untouched.
    vk::normal::DensityWork w(*p, *g);
    const int nn = *n, pp = *p, gg = *g, ct = *covtype;
    return vk::em::unlabelled(
               *itmax, *epsilon, lktrace, loglik,
               [&] {
                 return vk::normal::estep(nn, pp, gg, x, pro, mu, sigma, tau,
                                          sumtau, loglik, w);
               },
               [&] { vk::normal::mstep(nn, pp, gg, ct, x, tau, sumtau, mu, sigma); })
        .status;
  });
}
