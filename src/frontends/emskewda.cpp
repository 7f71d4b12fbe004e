// emskewda.cpp -- labelled-data front end: clears the per-component sums
// and runs the labelled-data driver of the family (emmvnda_, emmvtda_,
// emmsnda_, emmstda_) on its arrays in the fixed positions of Slots.
#include "drivers.hpp"
#include "families.hpp"
#include "frame.hpp"
#include "velkora_frontends.h"

namespace vk::front {

void fit_labelled(const Fit &f, double *locsum, double *skewsum, double *scatsum,
                  int *error, em::Stop *stop) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    int st = 0;
    const Slots &a = f.a;
    const vk::idx gg = vk::ext(a.g);
    for (vk::idx k = 0; k < gg; ++k) {
      a.sumtau[k] = 0.0;
      a.wsum1[k] = 0.0;
      a.wsum2[k] = 0.0;
      a.wsum3[k] = 0.0;
    }
    with_family(f.distr, [&](auto tag) {
      using F = typename decltype(tag)::type;
      run_labelled<F>(F::state(a), f.covtype, f.clust, f.itmax, f.eps, f.lktrace, locsum,
                      skewsum, scatsum, &st, stop);
    });
    return st;
  });
}

}  // namespace vk::front

extern "C" VK_API void emskewda_(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *locsum, double *skewsum, double *scatsum, double *loglik, double *lktrace, int *clust, int *itmax, double *epsilon, int *error) {
  vk::front::fit_labelled({{x, *n, *p, *g, pro, mu, sigma, dof, delta, tau, work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, loglik}, *covtype, *distr, *itmax, *epsilon, lktrace, nullptr, nullptr, clust}, locsum, skewsum, scatsum, error, nullptr);
}
