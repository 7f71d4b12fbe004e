// emmsn_ -- EM fit of a skew-normal mixture: E-step, record the
// log-likelihood, M-step, until the iteration limit or the shared relative
// stopping rule (the library's common unlabelled loop).
#include "em.hpp"
#include "frame.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void emmsn_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *delta, double *tau, double *ew,
                              double *ew2, double *sumtau, double *sumew2,
                              double *loglik, double *lktrace, int *error,
                              int *itmax, double *epsilon) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    return vk::em::unlabelled(
               *itmax, *epsilon, lktrace, loglik,
               [&] {
                 int st = 0;
                 estepmsn_(x, n, p, g, pro, mu, sigma, delta, tau, ew, ew2,
                           sumtau, sumew2, loglik, &st);
                 return st;
               },
               [&] {
                 mstepmsn_(x, n, p, g, covtype, tau, ew, ew2, sumtau, sumew2,
                           mu, sigma, delta);
               })
        .status;
  });
}
