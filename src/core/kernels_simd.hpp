// kernels_simd.hpp -- what the block kernels' translation units share: the
// run-time dispatch attribute, four-wide double vectors and prefetches.
//
// The kernels are compiled for the x86-64 baseline and, through GCC's
// target_clones, for the instruction sets in VK_CLONE_LIST, chosen at load
// time.  The list is what the build found the compiler and linker able to
// clone for: configure and CMakeLists.txt test each candidate (VK_ISAS,
// VELKORA_CLONE_ISAS) and define VELKORA_CLONE_LIST, e.g. "avx2","default";
// where nothing was found the kernels are compiled once, for the baseline.
// Sanitizer builds keep the baseline version only, so that the test suite
// runs both: the cloned versions in the ordinary build, the baseline under
// ASan.  Never FMA: the build uses -ffp-contract=off and the clones target
// avx2 alone.  The vector helpers are always inlined, so no vector crosses a
// call: GCC's note on the ABI of vector returns (-Wpsabi) does not apply;
// the CMake build turns it off, the package build leaves the flag out
// (R CMD check flags warning-suppressing flags and pragmas).
#ifndef VELKORA_KERNELS_SIMD_HPP
#define VELKORA_KERNELS_SIMD_HPP

#include <cstddef>

#if defined(VELKORA_CLONE_LIST)
#define VK_CLONE_LIST VELKORA_CLONE_LIST
#endif

#if defined(VK_CLONE_LIST) && !defined(__SANITIZE_ADDRESS__) && !defined(VELKORA_NO_CLONES)
#define VK_CLONES __attribute__((target_clones(VK_CLONE_LIST)))
#else
#define VK_CLONES
#endif
#define VK_INLINE inline __attribute__((always_inline))
#define VK_INLINE_LAMBDA __attribute__((always_inline))

namespace vk::kern::simd {

typedef double v4 __attribute__((vector_size(32)));
typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));

VK_INLINE v4 ld4(const double *p) { return *reinterpret_cast<const v4u *>(p); }
VK_INLINE void st4(double *p, v4 v) { *reinterpret_cast<v4u *>(p) = v; }

// Rows [r0, r1) of every column of x (n x p, column-major) asked for, those
// below n: a pass reading a few rows of many columns at a time is more
// streams than the hardware prefetcher follows.
VK_INLINE void prefetch_rows(std::ptrdiff_t n, std::ptrdiff_t p, const double *x,
                             std::ptrdiff_t r0, std::ptrdiff_t r1) {
  if (r1 > n) r1 = n;
  for (std::ptrdiff_t j = 0; j < p; ++j)
    for (std::ptrdiff_t r = r0; r < r1; r += 8) __builtin_prefetch(x + j * n + r);
}

}  // namespace vk::kern::simd

#endif
