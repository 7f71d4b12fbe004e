// elliptical.hpp -- what the normal and t densities share: the inverse
// factor of every component's scale matrix first (inverse3_, with repair),
// then the squared Mahalanobis distances of all components in one pass over
// the data (kernels.hpp), which each family turns into its own values.
#ifndef VELKORA_CORE_ELLIPTICAL_HPP
#define VELKORA_CORE_ELLIPTICAL_HPP

#include "frame.hpp"
#include "inverse.hpp"
#include "kernels.hpp"
#include "parallel.hpp"

namespace vk::elliptical {

// Scratch of density(): the inverse factors and normalising terms of up to
// gcap components (density() takes its own when a call has more), the
// repaired-coordinate list and the factorisation's work storage (each
// thread of density() takes its own block scratch of the Mahalanobis
// kernel).  A driver obtains it once per fit.
struct Work {
  Buffer<double> linv, ck;
  Buffer<int> rep;
  InverseScratch inv;
  idx gcap;
  explicit Work(idx p, idx g = 1)
      : linv(p * p * (g > 1 ? g : 1)), ck(g > 1 ? g : 1), rep(p), inv(p),
        gcap(g > 1 ? g : 1) {}
};

// For components k = 0, 1, ... in order: factorise the upper triangle of
// sigma(., ., k) (inverse3_ reads nothing else) into linv(., ., k) and set
// ck[k] = constant(k, det S_k); a failing factorisation stops with status 5,
// the components before it done.  *done: the components factorised.
// Returns 0 or 5.
template <class Constant>
int factorise(idx p, idx g, const double *sigma, double *linv, double *ck, idx *done,
              Work &w, Constant &&constant) {
  *done = 0;
  for (idx k = 0; k < g; ++k) {
    double sdet = 0.0;
    int info = 0, nrep = 0;
    inverse3(sigma + k * p * p, linv + k * p * p, &sdet, static_cast<int>(p), &info, &nrep,
             w.rep.data(), w.inv);
    if (info != 0) return 5;
    ck[k] = constant(k, sdet);
    *done = k + 1;
  }
  return 0;
}

// Rows [i0, i1) of the columns 0 .. done - 1 of logden: the squared
// distances of x_i from mu_k under the factors of factorise(), then
// finish(k, column k of logden, c_k, i0, i1) turns them into the family's
// values in place.  shape: the factors' shape (kern::FactorShape), or null.
template <class Finish>
inline void rows(idx n, idx p, idx done, const double *x, const double *mu,
                    const double *linv, const double *ck, double *logden, idx i0, idx i1,
                    kern::MahalScratch &ms, Finish &&finish,
                    const kern::FactorShape *shape = nullptr) {
  kern::mahalanobis_g(n, p, done, x, mu, linv, logden, n, i0, i1, ms, shape);
  for (idx k = 0; k < done; ++k) finish(k, logden + k * n, ck[k], i0, i1);
}

// factorise(), then rows() for every observation, a chunk at a time over
// the threads (parallel.hpp).  Returns 0 or 5 (columns from the failing
// component on untouched).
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
  idx done = 0;
  const int status = factorise(pp, gg, sigma, linv, ck, &done, w, constant);
  par::for_chunks(
      nn, [&] { return kern::MahalScratch(pp); },
      [&](idx i0, idx nb, kern::MahalScratch &ms) {
        rows(nn, pp, done, x, mu, linv, ck, logden, i0, i0 + nb, ms, finish);
      });
  return status;
}

}  // namespace vk::elliptical

#endif
