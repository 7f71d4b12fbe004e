// denmsn_, denmsn2_ -- skew-normal component log-densities and, for the
// E-steps, the conditional moments of the latent truncated-normal variable.
//
// Per component the shared skew factorisation (skew.hpp) gives the factor Fo
// of Omega_k = S + d d^T and u = Fo d; per observation the distance m and
// projection o under Omega_k come from the block kernels, then
//   t = sqrt(1 - u'u),  a = max(o / t, -10),
//   logden = -((0.5 m - log(2 Phi(a))) + c_k),
//   ew = o + (phi/Phi)(a) t,  ew2 = (o^2 + (1 - u'u)) + o ((phi/Phi)(a) t).
// Scratch is taken once per call, in one allocation.
#include <cmath>

#include "blas.hpp"
#include "skew.hpp"
#include "skewnormal.hpp"
#include "special.hpp"
#include "velkora_skewnormal.h"

namespace vk::skewnormal {
namespace {

// This family's rounding of log(2 pi): two units in the last place below the
// correctly rounded value (the normal family uses another one).
constexpr double kLog2Pi = 1.837877066409345;
constexpr double kFloorA = -10.0;

}  // namespace

int density(int n_, int p_, int g_, const double *x, const double *mu,
            const double *sigma, const double *delta, double *logden,
            double *ew, double *ew2) {
  const idx n = ext(n_), g = ext(g_);
  const int p = static_cast<int>(ext(p_));
  // p <= 0: no variable, nothing to evaluate (and no BLAS call with a
  // zero leading dimension).
  if (p <= 0) return 0;
  const idx pp = p;
  skew::Scratch sc(pp);  // the call's one allocation

  for (idx k = 0; k < g; ++k) {
    double det = 0.0;
    const int st = skew::factorise(p, sigma + k * pp * pp, delta + k * pp, sc, &det);
    if (st != 0) return st;

    const double ck =
        (static_cast<double>(p) * kLog2Pi) * 0.5 + std::log(det) * 0.5;
    const double q = blas::dot(p, sc.u, 1, sc.u, 1);
    const double omq = 1.0 - q;  // the latent variance, used as it is
    const double t = std::sqrt(omq);

    const double *muk = mu + k * pp;
    double *lk = logden + k * n;
    double *ek = ew ? ew + k * n : nullptr;
    double *e2k = ew2 ? ew2 + k * n : nullptr;
    for (idx i0 = 0; i0 < n; i0 += kern::kBlock) {
      const idx nb = n - i0 < kern::kBlock ? n - i0 : kern::kBlock;
      skew::project(n, pp, x, i0, nb, muk, sc);
      for (idx bi = 0; bi < nb; ++bi) {
        const idx i = i0 + bi;
        const double m = sc.d[bi], o = sc.e[bi];
        double arg = o / t;
        if (arg < kFloorA) arg = kFloorA;  // a NaN passes unchanged
        const double u = special::phin(arg);
        lk[i] = -((0.5 * m - std::log(u + u)) + ck);
        if (ek) {
          const double rr = special::dnbypn(arg);
          ek[i] = o + rr * t;
          e2k[i] = (o * o + omq) + o * (rr * t);
        }
      }
    }
  }
  return 0;
}

}  // namespace vk::skewnormal

extern "C" VK_API void denmsn_(double *x, int *n, int *p, int *g, double *mu,
                               double *sigma, double *delta, double *logden,
                               int *error) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    return vk::skewnormal::density(*n, *p, *g, x, mu, sigma, delta, logden,
                                   nullptr, nullptr);
  });
}

extern "C" VK_API void denmsn2_(double *x, int *n, int *p, int *g, double *mu,
                                double *sigma, double *delta, double *logden,
                                double *ew, double *ew2, int *error) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    return vk::skewnormal::density(*n, *p, *g, x, mu, sigma, delta, logden, ew,
                                   ew2);
  });
}
