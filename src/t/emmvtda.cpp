// emmvtda_ -- fit of t components to labelled observations: start-up from
// the labels, labelled E-steps and t M-steps until the iteration limit or the
// relative stopping rule (the library's labelled EM loop, em.hpp), then
// the classification sums at the fit.
#include "em.hpp"
#include "frame.hpp"
#include "rmath.hpp"
#include "steps.hpp"
#include "velkora_frontends.h"  // initmvt_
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
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g), loglik}, [&] {
    vk::t::DensityWork w(vk::ext(p), vk::ext(g));
    int niter = kStartIter, st = 0;
    initmvt_(x, n, p, g, covtype, pro, mu, sigma, dof, tau, tweight, sumtau,
             sumtauw, dofconst, locsum, spare, scatsum, loglik, clust, &st,
             &niter);
    if (st != 0) return vk::relayer(st, st + 4);
    // The start-up's log-likelihood is not reported, with or without
    // iterations.
    *loglik = 0.0;
    const vk::em::Outcome out = vk::em::labelled(
        *itmax, vk::rmath::imin2(*itmax, kStartIter), *epsilon, lktrace,
        loglik,
        [&] {
          return vk::t::estep_labelled(x, n, p, g, pro, mu, sigma, dof, tau,
                                       tweight, sumtau, sumtauw, dofconst,
                                       loglik, clust, w);
        },
        [&] {
          vk::t::mstep(x, n, p, g, covtype, tau, tweight, sumtau, sumtauw,
                       dofconst, mu, sigma, dof);
        });
    if (out.exit != vk::em::Exit::estep_failed)
      scaestepmvt_(x, n, p, g, tau, tweight, mu, locsum, scatsum);
    return out.status;
  });
}
