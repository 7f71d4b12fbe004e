// denmvt, denmvt2_ -- log-densities (and t weights) of multivariate t
// components.  Both routines run the same code, so their log-densities agree
// operation for operation; denmvt2_ also keeps u = (p + nu)/(mahal + nu).
// Beyond a million degrees of freedom the nu-dependent parts take the forms
// of tlimit.hpp, which tend to the normal log-density as nu grows.
#include <cmath>

#include "elliptical.hpp"
#include "frame.hpp"
#include "rmath.hpp"
#include "t.hpp"
#include "tlimit.hpp"
#include "velkora_t.h"

namespace vk::t {

namespace {
constexpr double kLogPi = 1.1447298858494002;
}

double log_constant(int p, double nu, double sdet) {
  const double pd = static_cast<double>(ext(p));
  if (tlimit::huge(nu)) return tlimit::log_const(p, nu) - std::log(sdet) * 0.5;
  return rmath::lgammafn((pd + nu) * 0.5) - (std::log(nu) + kLogPi) * pd * 0.5 -
         rmath::lgammafn(nu / 2.0) - std::log(sdet) * 0.5;
}

// The squared distances are turned into weights and log-densities in place.
void log_density(int p, double nu, double *ld, double ck, double *tw, idx i0, idx i1) {
  const double pd = static_cast<double>(ext(p));
  if (tlimit::huge(nu)) {
    if (tw)
      for (idx i = i0; i < i1; ++i) tw[i] = tlimit::ratio(ld[i], pd, nu);
    for (idx i = i0; i < i1; ++i) ld[i] = ck - tlimit::log_kernel(ld[i], pd, nu);
    return;
  }
  if (tw)
    for (idx i = i0; i < i1; ++i) tw[i] = (pd + nu) / (ld[i] + nu);
  for (idx i = i0; i < i1; ++i) ld[i] = -std::log(ld[i] / nu + 1.0) * (pd + nu) * 0.5 + ck;
}

int density(int n_, int p_, int g_, const double *x, const double *mu,
            const double *sigma, const double *dof, double *logden,
            double *tweight, Work &w) {
  const idx n = ext(n_);
  return elliptical::density(
      n_, p_, g_, x, mu, sigma, logden, w,
      [&](idx k, double sdet) { return log_constant(p_, dof[k], sdet); },
      [&](idx k, double *ld, double ck, idx i0, idx i1) {
        log_density(p_, dof[k], ld, ck, tweight ? tweight + k * n : nullptr, i0, i1);
      });
}

}  // namespace vk::t

extern "C" VK_API void denmvt(double *x, int *n, int *p, int *g, double *mu,
                              double *sigma, double *dof, double *logden,
                              int *error) {
  vk::entry({error, vk::Status::failures, false}, [&] {
    vk::t::Work w(vk::ext(p), vk::ext(g));
    return vk::t::density(*n, *p, *g, x, mu, sigma, dof, logden, nullptr, w);
  });
}

extern "C" VK_API void denmvt2_(double *x, int *n, int *p, int *g, double *mu,
                                double *sigma, double *dof, double *logden,
                                double *tweight, int *error) {
  vk::entry({error, vk::Status::failures, false}, [&] {
    vk::t::Work w(vk::ext(p), vk::ext(g));
    return vk::t::density(*n, *p, *g, x, mu, sigma, dof, logden, tweight, w);
  });
}
