// estepmvn -- normal E-step: posterior probabilities, log-likelihood,
// posterior column sums and the new mixing proportions.
#include "normal.hpp"
#include "parallel.hpp"
#include "velkora_normal.h"

namespace vk::normal {

void Family::estep_sums(const State &s) {
  const idx ni = ext(s.n);
  for (idx k = 0; k < ext(s.g); ++k) {
    const double *tk = s.tau + k * ni;
    double sums[1];  // in chunk order, over the threads
    par::sums(ni, sums, [&](idx i, double (&t)[1]) { t[0] = tk[i]; });
    const double sum = sums[0];
    s.sumtau[k] = sum;
    s.pro[k] = proportion(sum, s.n);
  }
}

}  // namespace vk::normal

extern "C" VK_API void estepmvn_(double *x, int *n, int *p, int *g, double *pro,
                                 double *mu, double *sigma, double *tau,
                                 double *sumtau, double *loglik, int *error) {
  vk::entry({error, vk::Status::clear, vk::bad_counts(n, p, g)}, [&] {
    vk::normal::Work w(*p, *g);
    return vk::estep<vk::normal::Family>(
        {x, *n, *p, *g, pro, mu, sigma, tau, sumtau, loglik}, w);
  });
}
