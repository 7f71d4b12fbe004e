// emmvtda_ -- fit of t components to labelled observations: start-up from
// the labels, labelled E-steps and t M-steps until the iteration limit or the
// relative stopping rule, then the classification sums at the fit.
#include <cmath>

#include "deps.hpp"
#include "frame.hpp"
#include "rmath.hpp"
#include "steps.hpp"
#include "velkora_t.h"

namespace {
// Start-up iterations from the labels; the stopping rule is first applied
// after iteration min(itmax, kStartIter).
constexpr int kStartIter = 20;
}  // namespace

extern "C" VK_API void emmvtda_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *dof, double *tau,
                                double *tweight, double *sumtau,
                                double *sumtauw, double *dofconst,
                                double *locsum, double *spare, double *scatsum,
                                double *loglik, double *lktrace, int *clust,
                                int *itmax, double *epsilon, int *error) {
  vk::guard(error, [&] {
    *error = 0;
    *loglik = 0.0;
    int niter = kStartIter;
    initmvt_(x, n, p, g, covtype, pro, mu, sigma, dof, tau, tweight, sumtau,
             sumtauw, dofconst, locsum, spare, scatsum, loglik, clust, error,
             &niter);
    if (*error != 0) {
      *error = vk::relayer(*error, *error + 4);
      return;
    }
    if (*itmax <= 0) {
      *loglik = 0.0;
    } else {
      const vk::idx itm = vk::ext(itmax);
      for (vk::idx i = 0; i < itm; ++i) lktrace[i] = 0.0;
      *loglik = 0.0;
      for (int j = 1; j <= *itmax; ++j) {
        const int s = vk::t::estep_labelled(x, n, p, g, pro, mu, sigma, dof,
                                            tau, tweight, sumtau, sumtauw,
                                            dofconst, loglik, clust);
        *error = s;
        if (s != 0) return;
        lktrace[j - 1] = *loglik;
        vk::t::mstep(x, n, p, g, covtype, tau, tweight, sumtau, sumtauw,
                     dofconst, mu, sigma, dof);
        if (j >= *itmax) *error = 1;
        if (j > vk::rmath::imin2(*itmax, kStartIter)) {
          const double eps = *epsilon, b = lktrace[j - 1];
          const double a = lktrace[j - 11], c = lktrace[j - 2];
          if (std::fabs(a) * eps > std::fabs(a - b) &&
              std::fabs(c) * eps > std::fabs(c - b))
            break;
        }
      }
    }
    scaestepmvt_(x, n, p, g, tau, tweight, mu, locsum, scatsum);
  });
}
