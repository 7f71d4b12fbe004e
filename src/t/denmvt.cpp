// denmvt, denmvt2_ -- log-densities (and t weights) of multivariate t
// components.  Both routines run the same code, so their log-densities agree
// operation for operation; denmvt2_ also keeps u = (p + nu)/(mahal + nu).
// Beyond a million degrees of freedom the nu-dependent parts take the forms
// of tlimit.hpp, which tend to the normal log-density as nu grows.
#include <cmath>

#include "frame.hpp"
#include "inverse.hpp"
#include "kernels.hpp"
#include "rmath.hpp"
#include "t.hpp"
#include "tlimit.hpp"
#include "velkora_t.h"

namespace vk::t {

namespace {
constexpr double kLogPi = 1.1447298858494002;
}

int density(int n_, int p_, int g_, const double *x, const double *mu,
            const double *sigma, const double *dof, double *logden,
            double *tweight, Work &w) {
  const idx n = ext(n_), p = ext(p_), g = ext(g_);
  const double pd = static_cast<double>(p);
  // Inverse factors of every component first, then the distances of all
  // components in one pass over the data.  A failing factorisation stops
  // the factorising; the components before it are still evaluated.
  Buffer<double> own_linv, own_ck;
  double *linv = w.linv.data(), *ckk = w.ck.data();
  if (g > w.gcap) {
    own_linv.reset(p * p * g);
    own_ck.reset(g);
    linv = own_linv.data();
    ckk = own_ck.data();
  }
  int status = 0;
  idx done = 0;
  for (idx k = 0; k < g; ++k) {
    // inverse3 reads only the upper triangle and copies it into its own
    // work matrix, so Sigma_k is handed over in place.
    double sdet = 0.0;
    int info = 0, nrep = 0;
    inverse3(sigma + k * p * p, linv + k * p * p, &sdet, p_, &info, &nrep,
             w.rep.data(), w.inv);
    if (info != 0) {
      status = 5;
      break;
    }
    const double nu = dof[k];
    if (tlimit::huge(nu))
      ckk[k] = tlimit::log_const(p_, nu) - std::log(sdet) * 0.5;
    else
      ckk[k] = rmath::lgammafn((pd + nu) * 0.5) -
               (std::log(nu) + kLogPi) * pd * 0.5 - rmath::lgammafn(nu / 2.0) -
               std::log(sdet) * 0.5;
    done = k + 1;
  }
  // The squared distances land in the output columns and are turned into
  // weights and log-densities in place.
  kern::mahalanobis_g(n, p, done, x, mu, linv, logden, n, w.ms);
  for (idx k = 0; k < done; ++k) {
    const double nu = dof[k], ck = ckk[k];
    double *ld = logden + k * n;
    if (tlimit::huge(nu)) {
      if (tweight)
        for (idx i = 0; i < n; ++i) tweight[i + k * n] = tlimit::ratio(ld[i], pd, nu);
      for (idx i = 0; i < n; ++i) ld[i] = ck - tlimit::log_kernel(ld[i], pd, nu);
      continue;
    }
    if (tweight) {
      double *tw = tweight + k * n;
      for (idx i = 0; i < n; ++i) tw[i] = (pd + nu) / (ld[i] + nu);
    }
    for (idx i = 0; i < n; ++i)
      ld[i] = -std::log(ld[i] / nu + 1.0) * (pd + nu) * 0.5 + ck;
  }
  return status;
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
