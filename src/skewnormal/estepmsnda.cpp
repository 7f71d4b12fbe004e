// estepmsnda_ -- labelled skew-normal E-step: the mixture log-likelihood
// under the entry parameters, then the posterior probabilities replaced by
// the membership indicators of the labels and the proportions by the label
// frequencies.  The latent moments stay those of the density step.
#include "skewnormal.hpp"
#include "parallel.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {

void Family::label_sums(const State &s, const int *clust) {
  const idx nn = ext(s.n), gg = ext(s.g);
  const double dn = static_cast<double>(s.n);
  for (idx k = 0; k < gg; ++k) {
    double *tk = s.tau + k * nn;
    const double *e2k = s.ew2 + k * nn;
    const int label = static_cast<int>(k + 1);
    par::ChunkSum cst, cs2;  // in chunk order
    for (idx i = 0; i < nn; ++i) {
      tk[i] = clust[i] == label ? 1.0 : 0.0;
      cst.s = cst.s + tk[i];
      cs2.s = cs2.s + tk[i] * e2k[i];
      if (par::chunk_end(i, nn)) {
        cst.flush();
        cs2.flush();
      }
    }
    const double st = cst.total;
    s.sumtau[k] = st;
    s.sumew2[k] = cs2.total;
    s.pro[k] = st < 2.0 ? 0.0 : st / dn;
  }
}

}  // namespace vk::skewnormal

extern "C" VK_API void estepmsnda_(double *x, int *n, int *p, int *g,
                                   double *pro, double *mu, double *sigma,
                                   double *delta, double *tau, double *ew,
                                   double *ew2, double *sumtau, double *sumew2,
                                   double *loglik, int *clust, int *error) {
  vk::entry({error, vk::Status::clear, vk::no_component(g), loglik}, [&] {
    vk::skewnormal::Family::Work w(*p, *g);
    return vk::estep_labelled<vk::skewnormal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik, delta, ew, ew2,
         sumew2},
        clust, w);
  });
}
