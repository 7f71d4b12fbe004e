// gcc_compat.hpp -- force-included into the library sources of the clang fuzz
// build: GCC's two-operand vector shuffle, which clang spells differently,
// with GCC's meaning (lane i of the result is lane m[i] of the concatenation
// of a and b, indices taken modulo twice the lane count).
#ifndef VKH_GCC_COMPAT_HPP
#define VKH_GCC_COMPAT_HPP
#if defined(__clang__) && defined(__cplusplus)
template <class V, class M>
inline V vkh_gcc_shuffle(V a, V b, M m) {
  constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(a[0]));
  V r = a;
  for (int i = 0; i < lanes; ++i) {
    const int k = static_cast<int>(m[i] % (2 * lanes));
    r[i] = k < lanes ? a[k] : b[k - lanes];
  }
  return r;
}
template <class V, class M>
inline V vkh_gcc_shuffle(V a, M m) {
  return vkh_gcc_shuffle(a, a, m);
}
#define __builtin_shuffle(...) vkh_gcc_shuffle(__VA_ARGS__)
#endif
#endif
