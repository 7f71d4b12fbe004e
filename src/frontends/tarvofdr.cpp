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

void fit_null(const Fit &f, int *fixflag, int *error, em::Stop *stop) {
  const Slots &a = f.a;
  int n = a.n, p = a.p, g = a.g;
  vk::entry({error, vk::Status::clear, vk::bad_counts(&n, &p, &g)}, [&] {
    const vk::em::Outcome out = vk::em::unlabelled(
        f.itmax, f.eps, f.lktrace, a.loglik,
        [&] {
          int status = 0;
          estepmvn_(a.x, &n, &p, &g, a.pro, a.mu, a.sigma, a.tau, a.sumtau, a.loglik, &status);
          return status;
        },
        [&] { mstepmvn3_(a.x, &n, &p, &g, fixflag, a.mu, a.sigma, a.tau, a.sumtau); }, stop);
    if (out.exit != vk::em::Exit::estep_failed) tau2clust_(a.tau, &n, &g, f.clust);
    return out.status;
  });
}

}  // namespace vk::front

extern "C" VK_API void tarvofdr_(double *x, int *n, int *p, int *g, int *fixflag, double *pro, double *mu, double *sigma, double *tau, double *sumtau, double *loglik, double *lktrace, int *clust, int *error, int *itmax, double *epsilon) {
  vk::front::fit_null({{x, *n, *p, *g, pro, mu, sigma, nullptr, nullptr, tau, nullptr, nullptr, nullptr, nullptr, sumtau, nullptr, nullptr, nullptr, loglik}, 3, 1, *itmax, *epsilon, lktrace, nullptr, nullptr, clust}, fixflag, error, nullptr);
}
