// emmvnda -- normal fit from labelled data: start-up from the label
// partition, labelled E-steps and normal M-steps under the labelled-data
// stopping rule (em.hpp), then the classification sums.
#include "em.hpp"
#include "normal.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"

extern "C" VK_API void emmvnda_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *tau, double *sumtau,
                                double *locsum, double *spare, double *scatsum,
                                double *loglik, double *lktrace, int *clust,
                                int *itmax, double *epsilon, int *error) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g), loglik}, [&] {
    vk::normal::DensityWork w(*p, *g);
    int niter = 10, st = 0;
    initmvn_(x, n, p, g, covtype, pro, mu, sigma, tau, sumtau, locsum, spare,
             scatsum, loglik, clust, &st, &niter);
    if (st != 0) return vk::relayer(st, st + 4);
    const int nn = *n, pp = *p, gg = *g, ct = *covtype;
    const vk::em::Outcome out = vk::em::labelled(
        *itmax, 10, *epsilon, lktrace, loglik,
        [&] {
          return vk::normal::estep_labelled(nn, pp, gg, x, pro, mu, sigma, tau,
                                            sumtau, loglik, clust, w);
        },
        [&] { vk::normal::mstep(nn, pp, gg, ct, x, tau, sumtau, mu, sigma); });
    if (out.exit != vk::em::Exit::estep_failed)
      vk::normal::class_sums(nn, pp, gg, x, tau, mu, locsum, scatsum);
    return out.status;
  });
}
