// mstepmvn -- normal M-step: posterior-weighted locations and scatter
// matrices, dropped components (sumtau_k < 2) set to zero, then the
// scale-matrix structure.
#include "normal.hpp"
#include "getcov.hpp"
#include "velkora_normal.h"
#include "kernels_wsum.hpp"

namespace vk::normal {

void mstep(int n, int p, int g, int covtype, const double *x,
           const double *tau, const double *sumtau, double *mu, double *sigma) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  // Scratch first, so that a failure to obtain it leaves every output as
  // it came in.
  kern::WsumScratch ws(pp, gg);
  Buffer<unsigned char> keep(gg);
  Buffer<double> diag(pp * gg);
  for (idx k = 0; k < gg; ++k) keep[k] = sumtau[k] < 2.0 ? 0 : 1;
  // Locations of all components in one pass over the data, then their
  // scatter sums in another.
  kern::wcolsums_g(nn, pp, gg, x, tau, nullptr, keep.data(), mu, ws);
  for (idx k = 0; k < gg; ++k) {
    double *mk = mu + k * pp;
    if (!keep[k]) {  // dropped: zero location and matrix, both triangles
      for (idx j = 0; j < pp; ++j) mk[j] = 0.0;
      for (idx e = 0; e < pp * pp; ++e) sigma[k * pp * pp + e] = 0.0;
      continue;
    }
    for (idx j = 0; j < pp; ++j) mk[j] = mk[j] / sumtau[k];
  }
  // The diagonal structures (2, 4, 5) keep only the diagonal of each matrix
  // (getcov_ reads nothing else and zeroes the rest): only its sums are
  // formed, and the off-diagonal entries are written as zero.
  if (covtype == 2 || covtype == 4 || covtype == 5) {
    kern::wdiagsums_g(nn, pp, gg, x, mu, tau, nullptr, keep.data(), diag.data(), ws);
    for (idx k = 0; k < gg; ++k) {
      if (!keep[k]) continue;
      double *sk = sigma + k * pp * pp;
      for (idx e = 0; e < pp * pp; ++e) sk[e] = 0.0;
      for (idx j = 0; j < pp; ++j) sk[j + j * pp] = diag[j + k * pp] / sumtau[k];
    }
    getcov(sigma, sumtau, n, p, g, covtype);
    return;
  }
  kern::wscatter_upper_g(nn, pp, gg, x, mu, tau, nullptr, keep.data(), sigma, ws);
  for (idx k = 0; k < gg; ++k) {
    if (!keep[k]) continue;
    const double st = sumtau[k];
    double *sk = sigma + k * pp * pp;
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
