// mstepmvn -- normal M-step: posterior-weighted locations and scatter
// matrices, dropped components (sumtau_k < 2) set to zero, then the
// scale-matrix structure.
#include "normal.hpp"
#include "getcov.hpp"
#include "velkora_normal.h"
#include "wsums.hpp"

namespace vk::normal {

void mstep(int n, int p, int g, int covtype, const double *x,
           const double *tau, const double *sumtau, double *mu, double *sigma) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  for (idx k = 0; k < gg; ++k) {
    const double st = sumtau[k];
    double *mk = mu + k * pp;
    double *sk = sigma + k * pp * pp;
    if (st < 2.0) {  // dropped: zero location and matrix, both triangles
      for (idx j = 0; j < pp; ++j) mk[j] = 0.0;
      for (idx e = 0; e < pp * pp; ++e) sk[e] = 0.0;
      continue;
    }
    const wsum::Weight1 w{tau + k * nn};
    wsum::wcolsums(nn, pp, x, w, mk);
    for (idx j = 0; j < pp; ++j) mk[j] = mk[j] / st;
    wsum::wscatter_upper(nn, pp, x, mk, w, sk, pp);
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double v = sk[r + c * pp] / st;
        sk[r + c * pp] = v;
        sk[c + r * pp] = v;
      }
  }
  getcov(sigma, sumtau, n, p, g, covtype);
}

}  // namespace vk::normal

extern "C" VK_API void mstepmvn_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *sumtau,
                                 double *mu, double *sigma) {
  vk::guard(nullptr, [&] {
    if (*n <= 0 || *p <= 0 || *g <= 0) return;
    vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
  });
}
