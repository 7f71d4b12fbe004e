// tau2clust_, tau2clust2_ -- hard partition from posterior probabilities:
// each observation goes to the component of largest probability.
// tau2clust_ gives a tie to the last such component; tau2clust2_ to the
// first, and leaves an observation unassigned (0) when no probability
// reaches 0.8.
#include "kernels_tau.hpp"
#include "parallel.hpp"
#include "tau.hpp"

namespace vk {

// Each observation on its own (kernels_tau.hpp): the chunks over the threads.
void tau2clust(const double *tau, int n_, int g_, int *clust) {
  const idx n = ext(n_), g = ext(g_);
  if (g == 0) return;  // no column to read
  par::for_chunks(n, [&](idx i0, idx nb) { kern::argmax_last(tau, n, g, i0, i0 + nb, clust); });
}

void tau2clust2(const double *tau, int n_, int g_, int *clust) {
  const idx n = ext(n_), g = ext(g_);
  if (g == 0) return;
  for (idx i = 0; i < n; ++i) {
    int lab = 1;
    double best = tau[i];
    for (idx k = 1; k < g; ++k) {
      if (tau[i + k * n] > best) {
        lab = static_cast<int>(k + 1);
        best = tau[i + k * n];
      }
    }
    if (g > 1 && best < 0.8) lab = 0;
    clust[i] = lab;
  }
}

}  // namespace vk

extern "C" VK_API void tau2clust_(double *tau, int *n, int *g, int *clust) {
  vk::tau2clust(tau, *n, *g, clust);
}

extern "C" VK_API void tau2clust2_(double *tau, int *n, int *g, int *clust) {
  vk::tau2clust2(tau, *n, *g, clust);
}
