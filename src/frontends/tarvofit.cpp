// tarvofit.cpp -- the model-fitting front ends.  tarvofit2 runs the EM
// driver of the family from given parameters and, when the fit did not
// fail, writes AIC, BIC and the hard partition; tarvofit1 first takes the
// starting parameters from a partition.  The family work arrays sit in fixed
// positions for every family and are handed on by position.
#include <cmath>
#include <cstdint>

#include "drivers.hpp"
#include "frame.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace vk::front {

// Free parameters of a fitted model, a 32-bit count.  Formed in 64 bits so
// that no intermediate product can overflow; for any model whose arrays fit
// the calling frame (fewer than 2^31 elements) the value fits in 32 bits.
inline int free_parameters(int covtype, int distr, int g, int p) {
  const std::int64_t G = g, P = p;
  const std::int64_t half = P * (P + 1) / 2;
  std::int64_t d;
  switch (covtype) {
    case 1: d = (G - 1) + G * P + half; break;
    case 2: d = (G - 1) + G * P + P; break;
    case 3: d = (G - 1) + G * P + G * half; break;
    case 4: d = (G - 1) + 2 * G * P; break;
    case 5: d = (G - 1) + G * P + G; break;
    default: d = 0; break;
  }
  switch (distr) {
    case 2: d += G; break;
    case 3: d += G * P; break;
    case 4: d += G + G * P; break;
    default: break;
  }
  return static_cast<int>(d);
}

}  // namespace vk::front

namespace vk::front {

// The family's EM driver (emmvn_, emmvt_, emmsn_ or emmst_ by distr, with
// the family work arrays by position) with a host's stop request; an
// unknown distr fits nothing and leaves error as the caller passed it.
void family_em_stop(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                    double *pro, double *mu, double *sigma, double *dof, double *delta,
                    double *tau, double *work1, double *work2, double *work3,
                    double *work4, double *sumtau, double *wsum1, double *wsum2,
                    double *wsum3, double *loglik, double *lktrace, int *error, int *itmax,
                    double *epsilon, em::Stop *stop) {
  switch (*distr) {
    case 1:
      vk::front::emmvn_stop(x, n, p, g, covtype, pro, mu, sigma, tau, sumtau, loglik,
             lktrace, error, itmax, epsilon, stop);
      break;
    case 2:
      vk::front::emmvt_stop(x, n, p, g, covtype, pro, mu, sigma, dof, tau, work1, sumtau,
             wsum1, wsum3, loglik, lktrace, error, itmax, epsilon, stop);
      break;
    case 3:
      vk::front::emmsn_stop(x, n, p, g, covtype, pro, mu, sigma, delta, tau, work1, work2,
             sumtau, wsum1, loglik, lktrace, error, itmax, epsilon, stop);
      break;
    case 4:
      vk::front::emmst_stop(x, n, p, g, covtype, pro, mu, sigma, dof, delta, tau, work1,
             work2, work3, work4, sumtau, wsum1, wsum2, wsum3, loglik,
             lktrace, error, itmax, epsilon, stop);
      break;
    default:
      break;
  }
}

// tarvofit2 with a host's stop request (null: none).
void tarvofit2_stop(double *x, int *n, int *p, int *g,
                                 int *covtype, int *distr, double *pro,
                                 double *mu, double *sigma, double *dof,
                                 double *delta, double *tau, double *work1,
                                 double *work2, double *work3, double *work4,
                                 double *sumtau, double *wsum1, double *wsum2,
                                 double *wsum3, double *loglik,
                                 double *lktrace, double *aic, double *bic,
                                 int *clust, int *error, int *itmax,
                                 double *epsilon,
    em::Stop *stop) {
  vk::guard(error, [&] {
    family_em_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau, work1,
                   work2, work3, work4, sumtau, wsum1, wsum2, wsum3, loglik, lktrace, error,
                   itmax, epsilon, stop);
    // Bad counts: the driver has fitted nothing, so there is nothing to
    // count or partition either.
    if (*error > 1 || vk::bad_counts(n, p, g)) return;
    const double d = static_cast<double>(
        vk::front::free_parameters(*covtype, *distr, *g, *p));
    const double dev = -2.0 * *loglik;
    *aic = dev + (d + d);
    *bic = std::log(static_cast<double>(*n)) * d + dev;
    tau2clust_(tau, n, g, clust);
  });
}

}  // namespace vk::front

extern "C" VK_API void tarvofit2(double *x, int *n, int *p, int *g,
                                 int *covtype, int *distr, double *pro,
                                 double *mu, double *sigma, double *dof,
                                 double *delta, double *tau, double *work1,
                                 double *work2, double *work3, double *work4,
                                 double *sumtau, double *wsum1, double *wsum2,
                                 double *wsum3, double *loglik,
                                 double *lktrace, double *aic, double *bic,
                                 int *clust, int *error, int *itmax,
                                 double *epsilon) {
  vk::front::tarvofit2_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau, work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, loglik, lktrace, aic, bic, clust, error, itmax, epsilon, nullptr);
}

namespace vk::front {

// tarvofit1 with a host's stop request (null: none).
void tarvofit1_stop(double *x, int *n, int *p, int *g,
                                 int *covtype, int *distr, double *pro,
                                 double *mu, double *sigma, double *dof,
                                 double *delta, double *tau, double *work1,
                                 double *work2, double *work3, double *work4,
                                 double *sumtau, double *wsum1, double *wsum2,
                                 double *wsum3, double *spare1, double *spare2,
                                 double *spare3, double *loglik,
                                 double *lktrace, double *aic, double *bic,
                                 int *clust, int *error, int *itmax,
                                 double *epsilon, int *niter,
    em::Stop *stop) {
  vk::guard(error, [&] {
    int status = 0;
    initfit_(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau,
             work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, spare1,
             spare2, spare3, loglik, clust, &status, niter);
    if (status != 0) {
      *error = status;
      return;
    }
    vk::front::tarvofit2_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau,
              work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, loglik,
              lktrace, aic, bic, clust, &status, itmax, epsilon, stop);
    *error = status;
  });
}

}  // namespace vk::front

extern "C" VK_API void tarvofit1(double *x, int *n, int *p, int *g,
                                 int *covtype, int *distr, double *pro,
                                 double *mu, double *sigma, double *dof,
                                 double *delta, double *tau, double *work1,
                                 double *work2, double *work3, double *work4,
                                 double *sumtau, double *wsum1, double *wsum2,
                                 double *wsum3, double *spare1, double *spare2,
                                 double *spare3, double *loglik,
                                 double *lktrace, double *aic, double *bic,
                                 int *clust, int *error, int *itmax,
                                 double *epsilon, int *niter) {
  vk::front::tarvofit1_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau, work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, spare1, spare2, spare3, loglik, lktrace, aic, bic, clust, error, itmax, epsilon, niter, nullptr);
}
