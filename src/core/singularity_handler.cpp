// SingularityHandler -- repair of a scale matrix that cannot be factorised
// (or has a tiny variance): coordinates are given up one at a time, smallest
// diagonal of the failed factorisation first, by clearing their row and
// column and putting `repvalue` on the diagonal, until the factorisation
// succeeds and the next candidate's own variance is at least `repvalue`.
#include <cstring>

#include "blas.hpp"
#include "inverse.hpp"

namespace vk {

void singularity_handler(const double *smat, double *wmat, double *fac, int p,
                         int *nrep, int *replist, double repvalue,
                         double *keys, int *order) {
  *nrep = 0;
  if (p <= 0) return;
  const idx pp = ext(p);
  for (idx j = 0; j < pp; ++j) {
    keys[j] = wmat[j * (pp + 1)];
    order[j] = static_cast<int>(j);
    replist[j] = 0;
  }
  myrevsort(keys, order, p);
  std::memcpy(wmat, smat, sizeof(double) * static_cast<std::size_t>(pp * pp));

  for (idx r = 1; r <= pp; ++r) {
    const idx c = order[pp - r];
    for (idx j = 0; j < pp; ++j) {
      wmat[c + j * pp] = 0.0;  // row c
      wmat[j + c * pp] = 0.0;  // column c
    }
    wmat[c * (pp + 1)] = repvalue;
    replist[r - 1] = static_cast<int>(c);
    *nrep += 1;
    std::memcpy(fac, wmat, sizeof(double) * static_cast<std::size_t>(pp * pp));
    const int info = blas::potrf_u(p, fac, p);
    // Only the next candidate is examined; its entry is still its variance
    // in smat, since it has not been cleared.
    if (info == 0 && r < pp) {
      const idx cn = order[pp - r - 1];
      if (wmat[cn * (pp + 1)] >= repvalue) break;
    }
  }
}

}  // namespace vk

// Not callable through .C (repvalue is passed by value).  On scratch failure
// nothing is written.
extern "C" VK_API void SingularityHandler(double *smat, double *wmat,
                                          double *fac, int *p, int *nrep,
                                          int *replist, double repvalue) {
  vk::guard(nullptr, [&] {
    vk::Buffer<double> keys(vk::ext(p));
    vk::Buffer<int> order(vk::ext(p));
    vk::singularity_handler(smat, wmat, fac, *p, nrep, replist, repvalue,
                            keys.data(), order.data());
  });
}
