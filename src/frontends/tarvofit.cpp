// tarvofit.cpp -- the model-fitting front ends.  tarvofit2 runs the EM
// driver of the family from given parameters and, when the fit did not
// fail, writes AIC, BIC and the hard partition; tarvofit1 first takes the
// starting parameters from a partition.  The family's arrays sit in the
// fixed positions of Slots, which the family's state() reads.
#include <cmath>

#include "drivers.hpp"
#include "families.hpp"
#include "frame.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"

namespace vk::front {

// The generic lambda gets a tag whose nested type is the family class picked by distr, so each
// family has its own compiled run_fit. F::state then takes from the shared slots only the arrays
// that family works on.
void family_em(const Fit &f, int *error, em::Stop *stop) {
  with_family(f.distr, [&](auto tag) {
    using F = typename decltype(tag)::type;
    run_fit<F>(F::state(f.a), f.covtype, f.itmax, f.eps, f.lktrace, error, stop);
  });
}

// Runs the fit, then derives the criteria and the partition from the loglik and tau it left
// behind. A code of 0 or 1 in error lets these be written; a code above 1 returns early, and aic,
// bic and clust are not written here.
void fit_params(const Fit &f, int *error, em::Stop *stop) {
  vk::guard(error, [&] {
    family_em(f, error, stop);
    // Bad counts: the driver has fitted nothing, so there is nothing to
    // count or partition either.
    if (*error > 1 || f.a.n <= 0 || f.a.p <= 0 || f.a.g <= 0) return;
    // The parameter count is turned into a double at once, so both criteria are formed in floating
    // point.
    const double d =
        static_cast<double>(free_parameters(f.distr, structure(f.covtype), f.a.g, f.a.p));
    // With loglik -100, 5 free parameters and 50 rows, dev is 200, AIC is 200 + 10 = 210 and BIC
    // is about 3.912 * 5 + 200 = 219.56.
    const double dev = -2.0 * *f.a.loglik;
    *f.aic = dev + (d + d);
    *f.bic = std::log(static_cast<double>(f.a.n)) * d + dev;
    // The fields of f are const here and tau2clust_ takes pointers to its counts, so it gets local
    // copies.
    int n = f.a.n, g = f.a.g;
    tau2clust_(f.a.tau, &n, &g, f.clust);
  });
}

// Start-up and fit share the arrays of f: initfit_ leaves its starting parameters in them and
// fit_params iterates from there. The spare arrays go to the start-up alone.
void fit_partition(const Fit &f, double *spare1, double *spare2, double *spare3,
                   int niter, int *error, em::Stop *stop) {
  vk::guard(error, [&] {
    const Slots &a = f.a;
    int status = 0;
    int n = a.n, p = a.p, g = a.g, covtype = f.covtype, distr = f.distr;
    initfit_(a.x, &n, &p, &g, &covtype, &distr, a.pro, a.mu, a.sigma, a.dof, a.delta,
             a.tau, a.work1, a.work2, a.work3, a.work4, a.sumtau, a.wsum1, a.wsum2,
             a.wsum3, spare1, spare2, spare3, a.loglik, f.clust, &status, &niter);
    // A failed start-up passes its code on unchanged and ends before the EM run, so the criteria
    // are not formed.
    if (status != 0) {
      *error = status;
      return;
    }
    // The fit reports into the local status, which is 0 at this point, and the caller's error
    // receives the final code afterwards.
    fit_params(f, &status, stop);
    *error = status;
  });
}

}  // namespace vk::front

namespace {

// Both braces initialise by position, so the order here must match the member order of Slots and
// Fit; many neighbours are double pointers, and the compiler would accept a swap. Scalars are
// copied, while the arrays stay the caller's memory.
vk::front::Fit layout(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                      double *pro, double *mu, double *sigma, double *dof, double *delta,
                      double *tau, double *work1, double *work2, double *work3,
                      double *work4, double *sumtau, double *wsum1, double *wsum2,
                      double *wsum3, double *loglik, double *lktrace, double *aic,
                      double *bic, int *clust, int *itmax, double *epsilon) {
  return {{x, *n, *p, *g, pro, mu, sigma, dof, delta, tau, work1, work2, work3, work4,
           sumtau, wsum1, wsum2, wsum3, loglik},
          *covtype, *distr, *itmax, *epsilon, lktrace, aic, bic, clust};
}

}  // namespace

extern "C" VK_API void tarvofit2(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                                 double *pro, double *mu, double *sigma, double *dof,
                                 double *delta, double *tau, double *work1, double *work2,
                                 double *work3, double *work4, double *sumtau, double *wsum1,
                                 double *wsum2, double *wsum3, double *loglik,
                                 double *lktrace, double *aic, double *bic, int *clust,
                                 int *error, int *itmax, double *epsilon) {
  vk::front::fit_params(layout(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau,
                               work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3,
                               loglik, lktrace, aic, bic, clust, itmax, epsilon),
                        error, nullptr);
}

// On entry clust holds the starting partition; after a fit that ends with code 0 or 1 it holds the
// fitted one, so a caller who needs the original labels must keep a copy.
extern "C" VK_API void tarvofit1(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                                 double *pro, double *mu, double *sigma, double *dof,
                                 double *delta, double *tau, double *work1, double *work2,
                                 double *work3, double *work4, double *sumtau, double *wsum1,
                                 double *wsum2, double *wsum3, double *spare1,
                                 double *spare2, double *spare3, double *loglik,
                                 double *lktrace, double *aic, double *bic, int *clust,
                                 int *error, int *itmax, double *epsilon, int *niter) {
  vk::front::fit_partition(layout(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta,
                                  tau, work1, work2, work3, work4, sumtau, wsum1, wsum2,
                                  wsum3, loglik, lktrace, aic, bic, clust, itmax, epsilon),
                           spare1, spare2, spare3, *niter, error, nullptr);
}
