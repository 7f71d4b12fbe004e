// emskewda.cpp -- labelled-data front end: clears the per-component sums
// and hands its arguments by position to the labelled-data driver of the
// family (emmvnda_, emmvtda_, emmsnda_, emmstda_).
#include "drivers.hpp"
#include "frame.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace vk::front {

// emskewda_ with a host's stop request (null: none).
void emskewda_stop(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error, em::Stop *stop) {
  // The drivers below get &st, not error, so the caller's status pointer is handled by vk::entry
  // alone, from the value this body returns.
  vk::entry({error, vk::Status::clear, false}, [&] {
    int st = 0;
    const vk::idx gg = vk::ext(g);
    // Runs before the family is known, so all four arrays need room for g doubles even where the
    // chosen driver takes fewer: with distr = 1 only sumtau is passed on.
    for (vk::idx k = 0; k < gg; ++k) {
      sumtau[k] = 0.0;
      wsum1[k] = 0.0;
      wsum2[k] = 0.0;
      wsum3[k] = 0.0;
    }
    // dof goes only to families 2 and 4, delta only to 3 and 4.
    switch (*distr) {
      case 1:
        vk::front::emmvnda_stop(x, n, p, g, covtype, pro, mu, sigma, tau, sumtau, locsum,
                 skewsum, scatsum, loglik, lktrace, clust, itmax, epsilon, &st,
                 stop);
        break;
      case 2:
        // This driver takes wsum1 and wsum3 but not wsum2. Nearly all arguments are double *, so
        // the compiler would accept two swapped ones; check the order against the driver's
        // declaration when editing.
        vk::front::emmvtda_stop(x, n, p, g, covtype, pro, mu, sigma, dof, tau, work1, sumtau,
                 wsum1, wsum3, locsum, skewsum, scatsum, loglik, lktrace,
                 clust, itmax, epsilon, &st, stop);
        break;
      case 3:
        vk::front::emmsnda_stop(x, n, p, g, covtype, pro, mu, sigma, delta, tau, work1,
                 work2, sumtau, wsum1, locsum, skewsum, scatsum, loglik,
                 lktrace, clust, itmax, epsilon, &st, stop);
        break;
      case 4:
        vk::front::emmstda_stop(x, n, p, g, covtype, pro, mu, sigma, dof, delta, tau, work1,
                 work2, work3, work4, sumtau, wsum1, wsum2, wsum3, locsum,
                 skewsum, scatsum, loglik, lktrace, clust, itmax, epsilon, &st,
                 stop);
        break;
      // Any other distr runs no driver: st stays 0, and apart from the cleared sums the caller's
      // arrays keep their contents.
      default:
        break;
    }
    return st;
  });
}

}  // namespace vk::front

// The plain C entry, which runs without a stop request; vk_emskewda_r calls emskewda_stop itself
// to pass one.
extern "C" VK_API void emskewda_(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error) {
  vk::front::emskewda_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau, work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, locsum, skewsum, scatsum, loglik, lktrace, clust, itmax, epsilon, error, nullptr);
}
