// bits.hpp -- bit equality of doubles, the one helper every bit-for-bit test
// uses.  Nan::Exact compares every bit (payload and sign of a NaN included);
// Nan::Any takes any two NaN as equal, for references whose NaN payloads
// the contract does not fix.
#ifndef VELKORA_TEST_BITS_HPP
#define VELKORA_TEST_BITS_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace vkbits {

enum class Nan { Exact, Any };

inline bool same_bits(double a, double b, Nan nan = Nan::Exact) {
  return std::memcmp(&a, &b, sizeof a) == 0 ||
         (nan == Nan::Any && std::isnan(a) && std::isnan(b));
}

inline bool same_bits(const double *a, const double *b, std::size_t len,
                      Nan nan = Nan::Exact) {
  for (std::size_t i = 0; i < len; ++i)
    if (!same_bits(a[i], b[i], nan)) return false;
  return true;
}

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b,
                      Nan nan = Nan::Exact) {
  return a.size() == b.size() && same_bits(a.data(), b.data(), a.size(), nan);
}

// First index where the arrays differ in their bits, -1 when they agree
// (0 when their lengths differ).
inline long first_diff(const std::vector<double> &a, const std::vector<double> &b,
                       Nan nan = Nan::Exact) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i], nan)) return static_cast<long>(i);
  return -1;
}

// For ASSERT_TRUE / EXPECT_TRUE: on failure, says where and what differs.
inline ::testing::AssertionResult bits_equal(const std::vector<double> &want,
                                             const std::vector<double> &got,
                                             Nan nan = Nan::Exact) {
  if (want.size() != got.size())
    return ::testing::AssertionFailure()
           << "lengths " << want.size() << " and " << got.size();
  const long at = first_diff(want, got, nan);
  if (at < 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "at " << at << ": want " << want[at] << " got " << got[at];
}

// EXPECT_TRUE(bits_equal(want, got, nan)) with what in the message.
inline void expect_bits(const std::vector<double> &want, const std::vector<double> &got,
                        const std::string &what, Nan nan = Nan::Exact) {
  EXPECT_TRUE(bits_equal(want, got, nan)) << what;
}

}  // namespace vkbits

#endif
