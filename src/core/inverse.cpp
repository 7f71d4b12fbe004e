// inverse3_, inverse4_ -- Cholesky factorisation of a scale matrix, with the
// repair of SingularityHandler when it is not positive definite or has a
// variance below 1e-4, and the inverse of the lower factor:
//   S = U^T U,  linv = (U^T)^{-1},  |linv v|^2 = v^T S^{-1} v.
// inverse3_ also gives det S and the status of the last factorisation;
// inverse4_ puts variance 1 on the repaired coordinates.
#include <cmath>
#include <cstring>

#include "blas.hpp"
#include "inverse.hpp"

namespace vk {
namespace {

constexpr double kRepValue = 1e-4;   // variance of a repaired coordinate
constexpr double kMinVar = 1e-4;     // smallest variance left alone
constexpr double kMinVar1 = 1e-6;    // floor of the 1 x 1 case

// linv := (U^T)^{-1}, column by column from the identity, U the factor in
// the upper triangle of w.
void lower_inverse(const double *w, double *linv, int p) {
  const idx pp = ext(p);
  for (idx j = 0; j < pp; ++j)
    for (idx i = 0; i < pp; ++i) linv[i + j * pp] = i == j ? 1.0 : 0.0;
  for (idx i = 0; i < pp; ++i) blas::trsv_utn(p, w, p, linv + i * pp, 1);
}

}  // namespace

void inverse3(const double *smat, double *linv, double *sdet, int p,
              int *cholinfo, int *nrep, int *replist, InverseScratch &s) {
  if (p > 1) s.reserve(p);  // before any output is written
  *cholinfo = 0;
  *nrep = 0;
  if (p == 1) {
    const double a = smat[0];
    if (a < kMinVar1) {
      linv[0] = 1000.0;
      *sdet = kMinVar1;
      replist[0] = 0;
      *nrep = 1;
    } else {  // NaN included
      linv[0] = 1.0 / std::sqrt(a);
      *sdet = a;
      replist[0] = 0;
    }
    return;
  }
  if (p <= 0) {
    *sdet = 1.0;
    return;
  }
  const idx pp = ext(p);
  double *w = s.w;
  for (idx j = 0; j < pp; ++j)
    for (idx i = 0; i <= j; ++i) w[i + j * pp] = smat[i + j * pp];

  double dmin = 0.0, dmax = 0.0;
  absrng(w, p, &dmin, &dmax);
  int info = blas::potrf_u(p, w, p);
  if (info != 0 || dmin < kMinVar) {
    // linv serves as the factorisation scratch of the repair.
    singularity_handler(smat, w, linv, p, nrep, replist, kRepValue,
                        s.keys, s.order);
    info = blas::potrf_u(p, w, p);
  }

  double prod = 1.0;
  for (idx j = 0; j < pp; ++j) prod = prod * w[j * (pp + 1)];
  *sdet = prod * prod;

  lower_inverse(w, linv, p);
  *cholinfo = info;
}

void inverse4(const double *smat, double *linv, int p, int *nrep,
              int *replist, InverseScratch &s) {
  if (p > 1) s.reserve(p);
  *nrep = 0;
  if (p == 1) {
    const double a = smat[0];
    if (a < kMinVar1) {
      linv[0] = 1000.0;
      *nrep = 1;
    } else {
      linv[0] = 1.0 / std::sqrt(a);
    }
    replist[0] = 0;
    return;
  }
  if (p <= 0) return;
  const idx pp = ext(p);
  double *w = s.w;
  std::memcpy(w, smat, sizeof(double) * static_cast<std::size_t>(pp * pp));

  double dmin = 0.0, dmax = 0.0;
  absrng(w, p, &dmin, &dmax);
  const int info = blas::potrf_u(p, w, p);
  if (info != 0 || dmin < kMinVar) {
    singularity_handler(smat, w, linv, p, nrep, replist, kRepValue,
                        s.keys, s.order);
    for (idx r = 0; r < ext(*nrep); ++r) {
      const idx c = replist[r];
      w[c * (pp + 1)] = 1.0;
    }
    blas::potrf_u(p, w, p);
  }
  lower_inverse(w, linv, p);
}

}  // namespace vk

// Scratch failure: *cholinfo = VELKORA_ENOMEM, the other outputs untouched.
extern "C" VK_API void inverse3_(double *smat, double *linv, double *sdet,
                                 int *p, int *cholinfo, int *nrep,
                                 int *replist) {
  vk::guard(cholinfo, [&] {
    vk::InverseScratch s;
    vk::inverse3(smat, linv, sdet, *p, cholinfo, nrep, replist, s);
  });
}

// Scratch failure: outputs untouched (no status argument).
extern "C" VK_API void inverse4_(double *smat, double *linv, int *p, int *nrep,
                                 int *replist) {
  vk::guard(nullptr, [&] {
    vk::InverseScratch s;
    vk::inverse4(smat, linv, *p, nrep, replist, s);
  });
}
