// start.hpp -- the first step of every start from a partition.
#ifndef VELKORA_FRONT_START_HPP
#define VELKORA_FRONT_START_HPP

#include "frame.hpp"
#include "parallel.hpp"

namespace vk::front {

// tau(i,k) = 1 when clust(i) = k (1-based), else 0; sumtau(k) = the number
// of ones; pro(k) = sumtau(k) / n.  Labels outside 1..g belong to no
// component.  With no observations the proportions are 0 rather than 0/0.
inline void indicator_start(const int *n, const int *g, const int *clust,
                            double *tau, double *sumtau, double *pro) {
  const idx nn = ext(n), gg = ext(g);
  // the indicators over the threads (rows apart), the counts after them
  par::for_chunks(nn, [&](idx i0, idx nb) {
    for (idx k = 0; k < gg; ++k) {
      const int label = static_cast<int>(k + 1);
      double *tk = tau + k * nn;
      for (idx i = i0; i < i0 + nb; ++i) tk[i] = clust[i] == label ? 1.0 : 0.0;
    }
  });
  for (idx k = 0; k < gg; ++k) {
    const int label = static_cast<int>(k + 1);
    idx count = 0;
    for (idx i = 0; i < nn; ++i) count += clust[i] == label ? 1 : 0;
    const double c = static_cast<double>(count);
    sumtau[k] = c;
    pro[k] = *n > 0 ? c / static_cast<double>(*n) : 0.0;
  }
}

inline void fill(idx count, double *a, double v) {
  for (idx i = 0; i < count; ++i) a[i] = v;
}

}  // namespace vk::front

#endif
