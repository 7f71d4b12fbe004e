// emmvn -- EM driver of the normal mixture: the shared unlabelled fit
// (family.hpp) over the normal family's hooks.
#include "normal.hpp"
#include "drivers.hpp"
#include "velkora_normal.h"

namespace vk::front {

// emmvn_ with a host's stop request (null: none).
void emmvn_stop(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *tau, double *sumtau, double *loglik,
                              double *lktrace, int *error, int *itmax,
                              double *epsilon,
    em::Stop *stop) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    return vk::fit<vk::normal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik}, *covtype, *itmax,
        *epsilon, lktrace, stop);
  });
}

}  // namespace vk::front

extern "C" VK_API void emmvn_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *tau, double *sumtau, double *loglik,
                              double *lktrace, int *error, int *itmax,
                              double *epsilon) {
  vk::front::emmvn_stop(x, n, p, g, covtype, pro, mu, sigma, tau, sumtau, loglik, lktrace, error, itmax, epsilon, nullptr);
}
