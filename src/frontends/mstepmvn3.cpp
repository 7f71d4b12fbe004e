// mstepmvn3.cpp -- normal M-step with unrestricted scale matrices in which
// component 1 can be held at the caller's location and scale matrix (the
// null component of the two-group fit, tarvofdr_).
//
// For every other component it is the normal M-step without the structure
// step: weighted location, weighted scatter about it divided by sumtau_k,
// both zero for a component with sumtau_k < 2.  Each sum runs over the
// observations in order from 0, so the result is bit for bit that of the
// observation-outer loop; looping over observations innermost keeps the data
// columns contiguous.
#include "frame.hpp"
#include "velkora_frontends.h"

namespace {

constexpr int kHoldFirst = 10;
constexpr double kLeastWeight = 2.0;

void update_component(vk::idx n, vk::idx p, const double *x, const double *tk,
                      double sk, double *mk, double *sk_mat) {
  const bool dropped = sk < kLeastWeight;
  for (vk::idx j = 0; j < p; ++j) {
    const double *xj = x + j * n;
    double s = 0.0;
    for (vk::idx i = 0; i < n; ++i) s = s + xj[i] * tk[i];
    mk[j] = dropped ? 0.0 : s / sk;
  }
  for (vk::idx c = 0; c < p; ++c)
    for (vk::idx r = 0; r <= c; ++r) sk_mat[r + c * p] = 0.0;
  for (vk::idx c = 0; c < p; ++c) {
    const double *xc = x + c * n;
    const double mc = mk[c];
    for (vk::idx r = 0; r <= c; ++r) {
      const double *xr = x + r * n;
      const double mr = mk[r];
      double s = sk_mat[r + c * p];
      for (vk::idx i = 0; i < n; ++i)
        s = ((xr[i] - mr) * (xc[i] - mc)) * tk[i] + s;
      sk_mat[r + c * p] = s;
    }
  }
  for (vk::idx c = 0; c < p; ++c)
    for (vk::idx r = 0; r <= c; ++r) {
      const double v = dropped ? 0.0 : sk_mat[r + c * p] / sk;
      sk_mat[r + c * p] = v;
      sk_mat[c + r * p] = v;
    }
}

}  // namespace

extern "C" VK_API void mstepmvn3_(double *x, int *n, int *p, int *g,
                                  int *fixflag, double *mu, double *sigma,
                                  double *tau, double *sumtau) {
  vk::entry(false, [&] {
    const vk::idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    const vk::idx k0 = *fixflag == kHoldFirst ? 1 : 0;
    for (vk::idx k = k0; k < gg; ++k)
      update_component(nn, pp, x, tau + k * nn, sumtau[k], mu + k * pp,
                       sigma + k * pp * pp);
  });
}
