// emmsn_ -- EM fit of a skew-normal mixture: the shared unlabelled fit
// (family.hpp) over the skew-normal family's hooks.
#include "skewnormal.hpp"
#include "drivers.hpp"
#include "velkora_skewnormal.h"

namespace vk::front {

// emmsn_ with a host's stop request (null: none).
void emmsn_stop(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *delta, double *tau, double *ew,
                              double *ew2, double *sumtau, double *sumew2,
                              double *loglik, double *lktrace, int *error,
                              int *itmax, double *epsilon,
    em::Stop *stop) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    return vk::fit<vk::skewnormal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, delta, ew, ew2,
         sumew2},
        *covtype, *itmax, *epsilon, lktrace, stop);
  });
}

}  // namespace vk::front

extern "C" VK_API void emmsn_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *delta, double *tau, double *ew,
                              double *ew2, double *sumtau, double *sumew2,
                              double *loglik, double *lktrace, int *error,
                              int *itmax, double *epsilon) {
  vk::front::emmsn_stop(x, n, p, g, covtype, pro, mu, sigma, delta, tau, ew, ew2, sumtau, sumew2, loglik, lktrace, error, itmax, epsilon, nullptr);
}
