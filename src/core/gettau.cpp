// gettau_, gettau2_ -- posterior probabilities of component membership and
// the log-likelihood from the log-densities, row by row:
//   b_k = log pro_k + log f_ik (0 for pro_k <= 0),  m = largest non-zero b_k,
//   tau_ik = exp(b_k - m) / s,  s = sum_k exp(b_k - m),
//   loglik += log s + m.
// gettau2_ also leaves uncertain rows (largest tau below 0.8) at zero.
#include <cmath>

#include "tau.hpp"

namespace vk {
namespace {

constexpr double kCertain = 0.8;

// One pass over the rows; `cut` selects the gettau2_ behaviour.
template <bool cut>
void posterior(double *tau, const double *pro, double *loglik, int n_, int g_,
               int *error) {
  const idx n = ext(n_), g = ext(g_);
  Buffer<double> b(g), logpro(g);  // before any output is written
  for (idx k = 0; k < g; ++k)
    if (pro[k] > 0.0) logpro[k] = std::log(pro[k]);
  *error = 0;
  *loglik = 0.0;
  for (idx i = 0; i < n; ++i) {
    double *row = tau + i;  // stride n
    for (idx k = 0; k < g; ++k) b[k] = row[k * n];
    for (idx k = 0; k < g; ++k) b[k] = pro[k] > 0.0 ? logpro[k] + b[k] : 0.0;
    const double m = nonzeromax(b.data(), g);
    if (m == 0.0) {
      if (!cut) {
        *error = 6;
        return;
      }
      // No term: the row is written with scale factor 1 (zeros).
      for (idx k = 0; k < g; ++k) row[k * n] = 1.0 * b[k];
    } else {
      double s = 0.0;
      for (idx k = 0; k < g; ++k) {
        if (pro[k] > 0.0) {
          b[k] = std::exp(b[k] - m);
          s = b[k] + s;
        }
      }
      *loglik = (std::log(s) + m) + *loglik;
      if (s < 1.0) {
        *error = 7;
        return;
      }
      const double r = 1.0 / s;
      for (idx k = 0; k < g; ++k) row[k * n] = r * b[k];
    }
    if (cut && g > 1) {
      double mx = row[0];
      for (idx k = 1; k < g; ++k)
        if (row[k * n] > mx) mx = row[k * n];
      if (mx < kCertain)
        for (idx k = 0; k < g; ++k) row[k * n] = 0.0;
    }
  }
}

}  // namespace

void gettau(double *tau, const double *pro, double *loglik, int n, int g,
            int *error) {
  posterior<false>(tau, pro, loglik, n, g, error);
}

void gettau2(double *tau, const double *pro, double *loglik, int n, int g,
             int *error) {
  posterior<true>(tau, pro, loglik, n, g, error);
}

}  // namespace vk

extern "C" VK_API void gettau_(double *tau, double *pro, double *loglik,
                               int *n, int *g, int *error) {
  vk::guard(error, [&] { vk::gettau(tau, pro, loglik, *n, *g, error); });
}

extern "C" VK_API void gettau2_(double *tau, double *pro, double *loglik,
                                int *n, int *g, int *error) {
  vk::guard(error, [&] { vk::gettau2(tau, pro, loglik, *n, *g, error); });
}
