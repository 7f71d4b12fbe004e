// emmvt_ -- EM fit of a t mixture from starting parameters: E-step, trace,
// M-step (with the degrees-of-freedom update) until the iteration limit or
// the shared stopping rule (the library's one EM loop, em.hpp).
#include "em.hpp"
#include "frame.hpp"
#include "steps.hpp"
#include "velkora_t.h"

extern "C" VK_API void emmvt_(double *x, int *n, int *p, int *g, int *covtype,
                              double *pro, double *mu, double *sigma,
                              double *dof, double *tau, double *tweight,
                              double *sumtau, double *sumtauw,
                              double *dofconst, double *loglik,
                              double *lktrace, int *error, int *itmax,
                              double *epsilon) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    // All scratch up front: a failure leaves every output untouched.
    vk::t::DensityWork w(vk::ext(p), vk::ext(g));
    return vk::em::unlabelled(
               *itmax, *epsilon, lktrace, loglik,
               [&] {
                 return vk::t::estep(x, n, p, g, pro, mu, sigma, dof, tau,
                                     tweight, sumtau, sumtauw, dofconst,
                                     loglik, w);
               },
               [&] {
                 vk::t::mstep(x, n, p, g, covtype, tau, tweight, sumtau,
                              sumtauw, dofconst, mu, sigma, dof);
               })
        .status;
  });
}
