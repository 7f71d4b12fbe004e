// initfit.cpp -- start from a partition for any family: the family's own
// start-up (initmvn_, initmvt_, initmsn_ or initmst_) on its arrays in the
// fixed positions of Slots, the three spare slots as its unread ones.
#include "families.hpp"
#include "frame.hpp"
#include "velkora_frontends.h"

extern "C" VK_API void initfit_(double *x, int *n, int *p, int *g, int *covtype, int *distr, double *pro, double *mu, double *sigma, double *dof, double *delta, double *tau, double *work1, double *work2, double *work3, double *work4, double *sumtau, double *wsum1, double *wsum2, double *wsum3, double *spare1, double *spare2, double *spare3, double *loglik, int *clust, int *error, int *niter) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    int st = 0;
    const vk::Slots a{x, *n, *p, *g, pro, mu, sigma, dof, delta, tau, work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, loglik};
    vk::with_family(*distr, [&](auto tag) {
      using F = typename decltype(tag)::type;
      st = F::start(F::state(a), *covtype, clust, spare1, spare2, spare3, *niter);
    });
    return st;
  });
}
