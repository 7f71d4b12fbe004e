// kernels_simd.hpp -- what the block kernels' translation units share: the
// run-time dispatch attribute and four-wide double vectors.
//
// The kernels are compiled for the x86-64 baseline and, through GCC's
// target_clones, for AVX2, chosen at load time.  Sanitizer builds keep the
// baseline version only, so that the test suite runs both: the AVX2 version
// in the ordinary build, the baseline under ASan.  Never FMA: the build uses
// -ffp-contract=off and the clones target avx2 alone.
#ifndef VELKORA_KERNELS_SIMD_HPP
#define VELKORA_KERNELS_SIMD_HPP

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(VELKORA_NO_CLONES)
#define VK_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VK_CLONES
#endif
#define VK_INLINE inline __attribute__((always_inline))
#define VK_INLINE_LAMBDA __attribute__((always_inline))

// The vector helpers are always inlined, so no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vk::kern::simd {

typedef double v4 __attribute__((vector_size(32)));
typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));

VK_INLINE v4 ld4(const double *p) { return *reinterpret_cast<const v4u *>(p); }
VK_INLINE void st4(double *p, v4 v) { *reinterpret_cast<v4u *>(p) = v; }

}  // namespace vk::kern::simd

#endif
