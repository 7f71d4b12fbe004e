// tarvofdr.cpp -- EM fit of a normal mixture with unrestricted scale
// matrices whose first component can keep the location and scale matrix the
// caller supplies (a known null distribution), ending with a hard partition.
//
// The loop is the one every EM driver shares (E-step, trace, M-step,
// iteration limit, two-part relative stopping rule); only the M-step differs
// from the normal driver.  The partition is written on every way out but an
// E-step failure, also when no iteration runs.
#include "drivers.hpp"
#include "em.hpp"
#include "frame.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"

namespace vk::front {

// tarvofdr_ with a host's stop request (null: none).
void tarvofdr_stop(double *x, int *n, int *p, int *g, int *fixflag, double *pro, double *mu, double *sigma, double *tau, double *sumtau, double *loglik, double *lktrace, int *clust, int *error, int *itmax, double *epsilon, em::Stop *stop) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    const vk::em::Outcome out = vk::em::unlabelled(
        *itmax, *epsilon, lktrace, loglik,
        [&] {
          int status = 0;
          estepmvn_(x, n, p, g, pro, mu, sigma, tau, sumtau, loglik, &status);
          return status;
        },
        [&] { mstepmvn3_(x, n, p, g, fixflag, mu, sigma, tau, sumtau); }, stop);
    if (out.exit != vk::em::Exit::estep_failed) tau2clust_(tau, n, g, clust);
    return out.status;
  });
}

}  // namespace vk::front

extern "C" VK_API void tarvofdr_(double *x, int *n, int *p, int *g, int *fixflag, double *pro, double *mu, double *sigma, double *tau, double *sumtau, double *loglik, double *lktrace, int *clust, int *error, int *itmax, double *epsilon) {
  vk::front::tarvofdr_stop(x, n, p, g, fixflag, pro, mu, sigma, tau, sumtau, loglik, lktrace, clust, error, itmax, epsilon, nullptr);
}
