// initfit.cpp -- start from a partition for any family: dispatch by distr
// to initmvn_, initmvt_, initmsn_ or initmst_ with their argument lists.
#include "frame.hpp"
#include "velkora_frontends.h"

// Runs the starting fit of one family by handing the caller's arrays straight to that family's
// routine, which fills the parameters from clust and then runs niter EM iterations. The argument
// list is the union of what the four routines take, so arrays a family has no use for stay
// untouched.
extern "C" VK_API void initfit_(double *x, int *n, int *p, int *g,
                                int *covtype, int *distr, double *pro,
                                double *mu, double *sigma, double *dof,
                                double *delta, double *tau, double *work1,
                                double *work2, double *work3, double *work4,
                                double *sumtau, double *wsum1, double *wsum2,
                                double *wsum3, double *spare1, double *spare2,
                                double *spare3, double *loglik, int *clust,
                                int *error, int *niter) {
  // The bad-count flag is false here because each called routine tests n, p and g itself.
  vk::entry({error, vk::Status::clear, false}, [&] {
    int st = 0;
    switch (*distr) {
      case 1:
        initmvn_(x, n, p, g, covtype, pro, mu, sigma, tau, sumtau, spare1,
                 spare2, spare3, loglik, clust, &st, niter);
        break;
      case 2:
        // work1 receives the t weights, wsum1 their sums and wsum3 the degrees-of-freedom
        // constants; wsum2 is skipped.
        initmvt_(x, n, p, g, covtype, pro, mu, sigma, dof, tau, work1, sumtau,
                 wsum1, wsum3, spare1, spare2, spare3, loglik, clust, &st,
                 niter);
        break;
      case 3:
        initmsn_(x, n, p, g, covtype, pro, mu, sigma, delta, tau, work1, work2,
                 sumtau, wsum1, spare1, spare2, spare3, loglik, clust, &st,
                 niter);
        break;
      case 4:
        // Only this family uses all four work arrays and all three wsum arrays.
        initmst_(x, n, p, g, covtype, pro, mu, sigma, dof, delta, tau, work1,
                 work2, work3, work4, sumtau, wsum1, wsum2, wsum3, spare1,
                 spare2, spare3, loglik, clust, &st, niter);
        break;
      default:
        break;
    }
    return st;
  });
}
