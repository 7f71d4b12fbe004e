// emmvnda -- normal fit from labelled data: start-up from the label
// partition, labelled E-steps and normal M-steps under the labelled-data
// stopping rule (emloop.hpp), then the classification sums.
#include "emloop.hpp"
#include "normal.hpp"
#include "velkora_frontends.h"
#include "velkora_normal.h"

extern "C" VK_API void emmvnda_(double *x, int *n, int *p, int *g,
                                int *covtype, double *pro, double *mu,
                                double *sigma, double *tau, double *sumtau,
                                double *locsum, double *spare, double *scatsum,
                                double *loglik, double *lktrace, int *clust,
                                int *itmax, double *epsilon, int *error) {
  vk::guard(error, [&] {
    *error = 0;
    *loglik = 0.0;
    if (*n <= 0 || *p <= 0 || *g <= 0) return;
    vk::normal::DensityWork w(*p);
    int niter = 10;
    initmvn_(x, n, p, g, covtype, pro, mu, sigma, tau, sumtau, locsum, spare,
             scatsum, loglik, clust, error, &niter);
    if (*error != 0) {
      *error = vk::relayer(*error, *error + 4);
      return;
    }
    const int nn = *n, pp = *p, gg = *g, ct = *covtype;
    const vk::em::Outcome out = vk::em::labelled(
        *itmax, 10, *epsilon, lktrace, loglik, error,
        [&] {
          return *error = vk::normal::estep_labelled(
                     nn, pp, gg, x, pro, mu, sigma, tau, sumtau, loglik, clust,
                     w);
        },
        [&] { vk::normal::mstep(nn, pp, gg, ct, x, tau, sumtau, mu, sigma); });
    if (out.exit == vk::em::Exit::estep_failed) return;
    vk::normal::class_sums(nn, pp, gg, x, tau, mu, locsum, scatsum);
  });
}
