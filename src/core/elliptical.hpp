// elliptical.hpp -- what the normal and t densities share: the inverse
// factor of every component's scale matrix first (inverse3_, with repair),
// then the squared Mahalanobis distances of all components in one pass over
// the data (kernels.hpp), which each family turns into its own values.
#ifndef VELKORA_CORE_ELLIPTICAL_HPP
#define VELKORA_CORE_ELLIPTICAL_HPP

#include "frame.hpp"
#include "inverse.hpp"
#include "kernels.hpp"

namespace vk::elliptical {

// Scratch of density(): the inverse factors and normalising terms of up to
// gcap components (density() takes its own when a call has more), the
// repaired-coordinate list, the factorisation's work storage and the block
// scratch of the Mahalanobis kernel.  A driver obtains it once per fit.
struct Work {
  Buffer<double> linv, ck;
  Buffer<int> rep;
  InverseScratch inv;
  kern::MahalScratch ms;
  idx gcap;
  explicit Work(idx p, idx g = 1)
      : linv(p * p * (g > 1 ? g : 1)), ck(g > 1 ? g : 1), rep(p), inv(p), ms(p),
        gcap(g > 1 ? g : 1) {}
};

// For components k = 0, 1, ... in order: factorise the upper triangle of
// sigma(., ., k) (inverse3_ reads nothing else), c_k = constant(k, det S_k);
// a failing factorisation stops the factorising with status 5, the
// components before it still evaluated.  Then logden(i, k) = the squared
// distance of x_i from mu_k under S_k, and finish(k, column k of logden,
// c_k) turns the column into the family's values in place.  Returns 0 or 5
// (columns from the failing component on untouched).
template <class Constant, class Finish>
int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, double *logden, Work &w, Constant &&constant,
            Finish &&finish) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  Buffer<double> own_linv, own_ck;
  double *linv = w.linv.data(), *ck = w.ck.data();
  if (gg > w.gcap) {
    own_linv.reset(pp * pp * gg);
    own_ck.reset(gg);
    linv = own_linv.data();
    ck = own_ck.data();
  }
  int status = 0;
  idx done = 0;
  for (idx k = 0; k < gg; ++k) {
    double sdet = 0.0;
    int info = 0, nrep = 0;
    inverse3(sigma + k * pp * pp, linv + k * pp * pp, &sdet, p, &info, &nrep,
             w.rep.data(), w.inv);
    if (info != 0) {
      status = 5;
      break;
    }
    ck[k] = constant(k, sdet);
    done = k + 1;
  }
  kern::mahalanobis_g(nn, pp, done, x, mu, linv, logden, nn, w.ms);
  for (idx k = 0; k < done; ++k) finish(k, logden + k * nn, ck[k]);
  return status;
}

}  // namespace vk::elliptical

#endif
