// mstepmvn -- normal M-step: posterior-weighted locations and scatter
// matrices, dropped components (sumtau_k < 2) set to zero, then the
// scale-matrix structure.
#include "normal.hpp"
#include "structure.hpp"
#include "velkora_normal.h"
#include "kernels_wsum.hpp"

namespace vk::normal {

void mstep(int n, int p, int g, int covtype, const double *x,
           const double *tau, const double *sumtau, double *mu, double *sigma) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  kern::WsumScratch ws;
  const kern::Which keep{sumtau, kern::Which::kNotBelow2};
  // Locations of all components in one pass over the data, then their
  // scatter sums in another.
  kern::wcolsums_g(nn, pp, gg, x, tau, nullptr, keep, mu, ws);
  for (idx k = 0; k < gg; ++k) {
    double *mk = mu + k * pp;
    if (!keep(k)) {  // dropped: zero location and matrix, both triangles
      for (idx j = 0; j < pp; ++j) mk[j] = 0.0;
      for (idx e = 0; e < pp * pp; ++e) sigma[k * pp * pp + e] = 0.0;
      continue;
    }
    for (idx j = 0; j < pp; ++j) mk[j] = mk[j] / sumtau[k];
  }
  // The diagonal structures keep only the diagonal of each matrix
  // (getcov_ reads nothing else and zeroes the rest): only its sums are
  // formed, and the off-diagonal entries are written as zero.
  const Structure st = structure(covtype);
  if (st.diagonal) {
    for (idx k = 0; k < gg; ++k)
      if (keep(k))
        for (idx e = 0; e < pp * pp; ++e) sigma[k * pp * pp + e] = 0.0;
    kern::wdiagsums_g(nn, pp, gg, x, mu, tau, nullptr, keep, sigma, pp * pp, pp + 1, ws);
    for (idx k = 0; k < gg; ++k)
      if (keep(k))
        for (idx j = 0; j < pp; ++j) {
          double &v = sigma[k * pp * pp + j * (pp + 1)];
          v = v / sumtau[k];
        }
    st.apply(sigma, sumtau, n, p, g);
    return;
  }
  kern::wscatter_upper_g(nn, pp, gg, x, mu, tau, nullptr, keep, sigma, ws);
  for (idx k = 0; k < gg; ++k) {
    if (!keep(k)) continue;
    const double st = sumtau[k];
    double *sk = sigma + k * pp * pp;
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double v = sk[r + c * pp] / st;
        sk[r + c * pp] = v;
        sk[c + r * pp] = v;
      }
  }
  st.apply(sigma, sumtau, n, p, g);
}

}  // namespace vk::normal

extern "C" VK_API void mstepmvn_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *sumtau,
                                 double *mu, double *sigma) {
  vk::entry(vk::bad_counts(n, p, g), [&] {
    vk::normal::mstep(*n, *p, *g, *covtype, x, tau, sumtau, mu, sigma);
  });
}
