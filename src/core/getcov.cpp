// getcov_ -- imposes a scale-matrix structure after an M-step:
//   1 one shared matrix  P = (1/n) sum_k w_k Sigma_k,
//   2 its diagonal only, 3 nothing, 4 diagonal per component,
//   5 (trace/p) times the identity per component.
// The pooled sums are accumulated in the upper triangle of Sigma_1 in
// component order: entry (a, b) of the sum reads only entries (a, b) of the
// inputs, so no scratch is needed and each sum keeps the order
// 0 + w_1 Sigma_1(a,b) + w_2 Sigma_2(a,b) + ... + w_g Sigma_g(a,b).
#include <cstring>

#include "getcov.hpp"
#include "structure.hpp"

namespace vk {

void getcov(double *sigma, const double *sumtau, int n_, int p_, int g_,
            int covtype) {
  const idx p = ext(p_), g = ext(g_);
  if (p == 0 || g == 0) return;
  const idx pp = p * p;
  const double dn = static_cast<double>(n_);
  auto at = [&](idx a, idx b, idx k) -> double & {
    return sigma[a + b * p + k * pp];
  };

  // What each structure imposes, read from its descriptor.
  const Structure st = structure(covtype);
  if (!st.known) return;
  if (st.pooled) {
    const bool full = !st.diagonal;
    for (idx b = 0; b < p; ++b)
      for (idx a = full ? 0 : b; a <= b; ++a)
        at(a, b, 0) = 0.0 + sumtau[0] * at(a, b, 0);
    for (idx k = 1; k < g; ++k)
      for (idx b = 0; b < p; ++b)
        for (idx a = full ? 0 : b; a <= b; ++a)
          at(a, b, 0) = at(a, b, 0) + sumtau[k] * at(a, b, k);
    for (idx b = 0; b < p; ++b) {
      for (idx a = 0; a < b; ++a) {
        const double v = full ? at(a, b, 0) / dn : 0.0;
        at(a, b, 0) = v;
        at(b, a, 0) = v;
      }
      at(b, b, 0) = at(b, b, 0) / dn;
    }
    for (idx k = 1; k < g; ++k)
      std::memcpy(sigma + k * pp, sigma,
                  sizeof(double) * static_cast<std::size_t>(pp));
  } else if (st.diagonal) {
    for (idx k = 0; k < g; ++k) {
      for (idx b = 0; b < p; ++b)
        for (idx a = 0; a < p; ++a)
          if (a != b) at(a, b, k) = 0.0;
      if (st.scalar) {
        double s = 0.0;
        for (idx a = 0; a < p; ++a) s = s + at(a, a, k);
        s = s / static_cast<double>(p);
        for (idx a = 0; a < p; ++a) at(a, a, k) = s;
      }
    }
  }
  // (unrestricted: unchanged)
}

}  // namespace vk

extern "C" VK_API void getcov_(double *sigma, double *sumtau, int *n, int *p,
                               int *g, int *covtype) {
  vk::getcov(sigma, sumtau, *n, *p, *g, *covtype);
}
