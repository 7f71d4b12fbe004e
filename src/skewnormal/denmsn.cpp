// denmsn_, denmsn2_ -- skew-normal component log-densities and, for the
// E-steps, the conditional moments of the latent truncated-normal variable.
//
// Per component: factorise the work copy of Sigma_k only to learn which
// variables need repair, repair them in the copy, form Omega_k = S + d d^T
// and factorise that; everything per observation then runs on the factor A
// of Omega_k through the block kernels.  Scratch is taken once per call.
#include <cmath>

#include "blas.hpp"
#include "frame.hpp"
#include "inverse.hpp"
#include "kernels.hpp"
#include "msn_kernels.hpp"
#include "special.hpp"
#include "velkora_skewnormal.h"

namespace {

using vk::idx;

// This family's rounding of log(2 pi): two units in the last place below the
// correctly rounded value (the normal family uses another one).
constexpr double kLog2Pi = 1.837877066409345;
// Variance given to a repaired variable: the single-precision value nearest
// 1e-4, widened.
constexpr double kRepairedVar = 9.999999747378752e-05;
constexpr double kFloorA = -10.0;

// Returns the status (0, 11 or 22); throws std::bad_alloc when scratch
// cannot be obtained, before anything is written.  ew and ew2 may be null.
int density(const double *x, idx n, int p, idx g, const double *mu,
            const double *sigma, const double *delta, double *logden,
            double *ew, double *ew2) {
  // p <= 0: no variable, nothing to evaluate (and no BLAS call with a
  // zero leading dimension).
  if (p <= 0) return 0;
  const idx pp = p;
  vk::Buffer<double> s(pp * pp), om(pp * pp), a(pp * pp), dcopy(pp), b(pp);
  vk::Buffer<int> rep(pp);
  vk::Buffer<double> mblk(vk::kern::kBlock), oblk(vk::kern::kBlock);
  vk::kern::MahalScratch ws(pp);
  vk::InverseScratch isc(pp);

  for (idx k = 0; k < g; ++k) {
    const double *sk = sigma + k * pp * pp;
    const double *dk = delta + k * pp;
    const double *muk = mu + k * pp;

    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) s[r + c * pp] = sk[r + c * pp];

    double det = 0.0;
    int info = 0, nrep = 0;
    vk::inverse3(s.data(), a.data(), &det, p, &info, &nrep, rep.data(), isc);
    if (info != 0) return 11;

    // Repaired variables: row and column cleared, the fixed variance put on
    // the diagonal (lower triangle included, harmless: never read).
    for (int r = 0; r < nrep && r < p; ++r) {
      const idx c = rep[r];
      if (c < 0 || c >= pp) continue;
      for (idx j = 0; j < pp; ++j) {
        s[c + j * pp] = 0.0;
        s[j + c * pp] = 0.0;
      }
      s[c + c * pp] = kRepairedVar;
    }

    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r)
        om[r + c * pp] = dk[c] * dk[r] + s[r + c * pp];

    vk::inverse3(om.data(), a.data(), &det, p, &info, &nrep, rep.data(), isc);
    if (info != 0) return 22;

    const double ck =
        (static_cast<double>(p) * kLog2Pi) * 0.5 + std::log(det) * 0.5;

    vk::blas::copy(p, dk, 1, dcopy.data(), 1);
    vk::blas::gemv_n(p, p, 1.0, a.data(), p, dcopy.data(), 1, 0.0, b.data(), 1);
    const double q = vk::blas::dot(p, b.data(), 1, b.data(), 1);
    const double omq = 1.0 - q;  // the latent variance, used as it is
    const double t = std::sqrt(omq);

    double *lk = logden + k * n;
    double *ek = ew ? ew + k * n : nullptr;
    double *e2k = ew2 ? ew2 + k * n : nullptr;
    for (idx i0 = 0; i0 < n; i0 += vk::kern::kBlock) {
      const idx nb = n - i0 < vk::kern::kBlock ? n - i0 : vk::kern::kBlock;
      vk::kern::transform_block(n, pp, x, i0, nb, muk, a.data(), ws);
      vk::kern::sumsq_block(pp, nb, ws, mblk.data());
      vk::msn::dot_block(pp, nb, b.data(), ws, oblk.data());
      for (idx bi = 0; bi < nb; ++bi) {
        const idx i = i0 + bi;
        const double m = mblk[bi], o = oblk[bi];
        double arg = o / t;
        if (arg < kFloorA) arg = kFloorA;  // a NaN passes unchanged
        const double u = vk::special::phin(arg);
        lk[i] = -((0.5 * m - std::log(u + u)) + ck);
        if (ek) {
          const double rr = vk::special::dnbypn(arg);
          ek[i] = o + rr * t;
          e2k[i] = (o * o + omq) + o * (rr * t);
        }
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" VK_API void denmsn_(double *x, int *n, int *p, int *g, double *mu,
                               double *sigma, double *delta, double *logden,
                               int *error) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    return density(x, vk::ext(n), static_cast<int>(vk::ext(p)), vk::ext(g), mu,
                   sigma, delta, logden, nullptr, nullptr);
  });
}

extern "C" VK_API void denmsn2_(double *x, int *n, int *p, int *g, double *mu,
                                double *sigma, double *delta, double *logden,
                                double *ew, double *ew2, int *error) {
  vk::entry({error, vk::Status::clear, false}, [&] {
    return density(x, vk::ext(n), static_cast<int>(vk::ext(p)), vk::ext(g), mu,
                   sigma, delta, logden, ew, ew2);
  });
}
