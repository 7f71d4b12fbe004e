// kernels_tau.cpp -- body of kernels_tau.hpp: the rows in blocks, the
// columns taken in order for a whole block at a time (each column read
// contiguously), four rows per vector, each row's comparisons those of the
// scalar loop in its order.
#include "kernels_math.hpp"
#include "kernels_tau.hpp"

namespace vk::kern {

using namespace simd;
namespace {
typedef std::int64_t v4iu __attribute__((vector_size(32), may_alias));
}

VK_CLONES void argmax_last(const double *tau, idx n, idx g, idx lo, idx hi, int *clust) {
  constexpr idx kRows = 256;
  alignas(32) double best[kRows];
  alignas(32) std::int64_t lab[kRows];
  for (idx i0 = lo; i0 < hi; i0 += kRows) {
    const idx nb = hi - i0 < kRows ? hi - i0 : kRows, nv = nb / 4 * 4;
    const double *t0 = tau + i0;
    for (idx b = 0; b < nv; b += 4) {
      st4(best + b, ld4(t0 + b));
      *reinterpret_cast<v4iu *>(lab + b) = v4iu{1, 1, 1, 1};
    }
    for (idx b = nv; b < nb; ++b) {
      best[b] = t0[b];
      lab[b] = 1;
    }
    for (idx k = 1; k < g; ++k) {
      const double *tk = tau + k * n + i0;
      const v4i kv = {k + 1, k + 1, k + 1, k + 1};
      for (idx b = 0; b < nv; b += 4) {
        const v4 v = ld4(tk + b), m = ld4(best + b);
        const v4i take = v >= m;
        st4(best + b, sel(take, v, m));
        v4iu &l = *reinterpret_cast<v4iu *>(lab + b);
        l = take ? kv : l;
      }
      for (idx b = nv; b < nb; ++b)
        if (tk[b] >= best[b]) {
          best[b] = tk[b];
          lab[b] = k + 1;
        }
    }
    for (idx b = 0; b < nb; ++b) clust[i0 + b] = static_cast<int>(lab[b]);
  }
}

}  // namespace vk::kern
