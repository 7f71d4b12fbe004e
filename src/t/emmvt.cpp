// emmvt_ -- EM fit of a t mixture from starting parameters: E-step, trace,
// M-step (with the degrees-of-freedom update) until the iteration limit or
// the relative stopping rule.
#include <cmath>

#include "frame.hpp"
#include "rmath.hpp"
#include "steps.hpp"
#include "velkora_t.h"

extern "C" VK_API void emmvt_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *dof, double *tau, double *tweight,
                              double *sumtau, double *sumtauw,
                              double *dofconst, double *loglik,
                              double *lktrace, int *error, int *itmax,
                              double *epsilon) {
  vk::guard(error, [&] {
    const vk::idx itm = vk::ext(itmax);
    for (vk::idx i = 0; i < itm; ++i) lktrace[i] = 0.0;
    *error = 0;
    if (*itmax <= 0) return;
    const int first = vk::rmath::imin2(19, *itmax - 1);
    for (int i = 1;; ++i) {
      const int s = vk::t::estep(x, n, p, g, pro, mu, sigma, dof, tau, tweight,
                                 sumtau, sumtauw, dofconst, loglik);
      if (s != 0) {
        *error = vk::relayer(s, s + 10);
        return;
      }
      lktrace[i - 1] = *loglik;
      vk::t::mstep(x, n, p, g, covtype, tau, tweight, sumtau, sumtauw,
                   dofconst, mu, sigma, dof);
      if (i == *itmax) {
        *error = 1;
        return;
      }
      if (i - 1 >= first) {
        const double eps = *epsilon, l = lktrace[i - 1];
        const double a = lktrace[i - 11], c = lktrace[i - 2];
        if (std::fabs(eps * a) > std::fabs(a - l) &&
            std::fabs(eps * c) > std::fabs(c - l))
          return;
      }
    }
  });
}
