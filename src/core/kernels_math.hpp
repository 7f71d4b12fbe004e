// kernels_math.hpp -- exp and log on four doubles at a time, for the
// posterior step's blocks of rows.
//
// Both follow fdlibm's algorithms (argument reduction by ln 2 in two parts,
// then its minimax polynomial, resp. rational form), whose error is below
// 1 ulp; every operation is a correctly rounded IEEE operation with no
// contraction, so a lane's value depends only on its argument: the same
// bits in the baseline and the AVX2 version, in any lane, on any thread.
// Results may differ from the C library's in the last bit.
//
// Always inlined, so that each caller's clone gets its own copy.
#ifndef VELKORA_KERNELS_MATH_HPP
#define VELKORA_KERNELS_MATH_HPP

#include <cmath>
#include <cstdint>

#include "kernels_simd.hpp"

namespace vk::kern::simd {

typedef std::int64_t v4i __attribute__((vector_size(32)));

VK_INLINE v4 splat(double a) { return v4{a, a, a, a}; }
VK_INLINE v4i bits(v4 x) { return (v4i)x; }
VK_INLINE v4 from_bits(v4i b) { return (v4)b; }
VK_INLINE v4 sel(v4i mask, v4 a, v4 b) { return mask ? a : b; }

namespace mathc {
constexpr double bitsd(std::uint64_t b) { return __builtin_bit_cast(double, b); }
constexpr double kInvLn2 = bitsd(0x3ff71547652b82feULL);
constexpr double kLn2Hi = bitsd(0x3fe62e42fee00000ULL);  // low 21 bits zero
constexpr double kLn2Lo = bitsd(0x3dea39ef35793c76ULL);
constexpr double kShift = 6755399441055744.0;             // 1.5 * 2^52
constexpr double kP1 = bitsd(0x3fc555555555553eULL);
constexpr double kP2 = bitsd(0xbf66c16c16bebd93ULL);
constexpr double kP3 = bitsd(0x3f11566aaf25de2cULL);
constexpr double kP4 = bitsd(0xbebbbd41c5d26bf1ULL);
constexpr double kP5 = bitsd(0x3e66376972bea4d0ULL);
constexpr double kLg1 = bitsd(0x3fe5555555555593ULL);
constexpr double kLg2 = bitsd(0x3fd999999997fa04ULL);
constexpr double kLg3 = bitsd(0x3fd2492494229359ULL);
constexpr double kLg4 = bitsd(0x3fcc71c51d8e78afULL);
constexpr double kLg5 = bitsd(0x3fc7466496cb03deULL);
constexpr double kLg6 = bitsd(0x3fc39a09d078c69fULL);
constexpr double kLg7 = bitsd(0x3fc2f112df3e5244ULL);
}  // namespace mathc

// exp of each lane.  x = k ln2 + r, |r| <= ln2 / 2 (k nearest to x / ln2),
// exp(r) = 1 + r + r c / (2 - c) with fdlibm's polynomial c, times 2^k as
// two exact powers of two (a subnormal result rounded once).  Arguments are
// clamped to [-746, 710] first, beyond which the result is 0 or +Inf; NaN
// stays NaN.
VK_INLINE v4 vexp(v4 x) {
  using namespace mathc;
  x = sel(x < -746.0, splat(-746.0), x);
  x = sel(x > 710.0, splat(710.0), x);
  const v4 t = x * kInvLn2 + kShift;       // k in the low bits
  const v4 kd = t - kShift;                // k, exactly
  const v4i k = bits(t) - bits(splat(kShift));
  const v4 hi = x - kd * kLn2Hi;           // exact
  const v4 lo = kd * kLn2Lo;
  const v4 r = hi - lo;
  const v4 rr = r * r;
  const v4 c = r - rr * (kP1 + rr * (kP2 + rr * (kP3 + rr * (kP4 + rr * kP5))));
  const v4 y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  const v4i k1 = k >> 1, k2 = k - k1;      // each in [-539, 513]
  return y * from_bits((k1 + 1023) << 52) * from_bits((k2 + 1023) << 52);
}

// log of each lane.  x = 2^k (1 + f), sqrt(2)/2 <= 1 + f < sqrt(2),
// s = f / (2 + f), log(1 + f) = f - s (f - R) or, for 1 + f near sqrt(2)
// or its half, f - (f^2/2 - s (f^2/2 + R)), R fdlibm's polynomial in s^2.
// Lanes that are not positive normal finite numbers (0, subnormal,
// negative, Inf, NaN) take the C library's log.
VK_INLINE v4 vlog(v4 x) {
  using namespace mathc;
  const v4i b = bits(x);
  const v4i hx = b >> 32;                  // high word
  const v4i hm = hx & 0xfffff;             // its mantissa bits
  const v4i i = (hm + 0x95f64) & 0x100000; // 1 when 1.m >= sqrt(2)
  const v4i k = ((hx >> 20) - 1023) + (i >> 20);
  const v4 xn = from_bits(((hm | (i ^ 0x3ff00000)) << 32) | (b & 0xffffffffLL));
  const v4 f = xn - 1.0;
  const v4 dk = from_bits(k + bits(splat(kShift))) - kShift;  // exact
  const v4 s = f / (2.0 + f);
  const v4 z = s * s, w = z * z;
  const v4 t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const v4 t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  const v4 R = t2 + t1;
  const v4 hfsq = 0.5 * f * f;
  const v4 near = dk * kLn2Hi - ((hfsq - (s * (hfsq + R) + dk * kLn2Lo)) - f);
  const v4 far = dk * kLn2Hi - ((s * (f - R) - dk * kLn2Lo) - f);
  const v4i use_hfsq = ((hm - 0x6147a) | (0x6b851 - hm)) > 0;
  v4 y = sel(use_hfsq, near, far);
  const v4i ok = (x >= 0x1p-1022) & (x <= 0x1.fffffffffffffp1023);
  if (!(ok[0] && ok[1] && ok[2] && ok[3]))
    for (int l = 0; l < 4; ++l)
      if (!ok[l]) y[l] = std::log(x[l]);
  return y;
}

// One argument through the vector code (lane 0), for the references that
// tests compute.
inline double exp1(double x) { return vexp(splat(x))[0]; }
inline double log1(double x) { return vlog(splat(x))[0]; }

// The posterior step's exp and log: the vector ones above (about twice as
// fast; values move in the last bit against the C library's) or the C
// library's, lane by lane (the bits of a row-by-row evaluation with
// std::exp and std::log).
constexpr bool kVectorMath = true;

VK_INLINE v4 exp4(v4 x) {
  if (kVectorMath) return vexp(x);
  return v4{std::exp(x[0]), std::exp(x[1]), std::exp(x[2]), std::exp(x[3])};
}
VK_INLINE v4 log4(v4 x) {
  if (kVectorMath) return vlog(x);
  return v4{std::log(x[0]), std::log(x[1]), std::log(x[2]), std::log(x[3])};
}
inline double posterior_exp(double x) { return exp4(splat(x))[0]; }
inline double posterior_log(double x) { return log4(splat(x))[0]; }

}  // namespace vk::kern::simd

#endif
