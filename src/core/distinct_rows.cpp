// distinct_rows -- the number of distinct rows of a column-major n x p
// matrix, counted up to a limit, for the R layer's check of what the data
// support (through the internal entry point vk_count_distinct_rows, never
// exported).  Rows are equal when every pair of entries is: equal as
// numbers (so -0 equals 0), or both R's NA, or both another NaN -- the
// equality duplicated() uses.  One pass with a hash table of row numbers
// (open addressing, at most half full): O(n p) time and 4 bytes per slot,
// no object per row.
#include <cstdint>
#include <cstring>

#include "frame.hpp"

namespace vk {
namespace {

// R's NA_real_: a NaN whose low word is 1954.
bool is_na(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return v != v && (b & 0xffffffffu) == 1954u;
}

// The bits a value hashes by: one pattern for every zero, for NA and for
// any other NaN.
std::uint64_t key(double v) {
  if (v == 0.0) return 0;
  if (v != v) return is_na(v) ? 1 : 2;
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

bool same(double a, double b) {
  if (a == b) return true;
  return a != a && b != b && is_na(a) == is_na(b);
}

}  // namespace

// The number of distinct rows of x, counted up to `limit` (a count of
// `limit` means at least that many).
idx distinct_rows(const double *x, idx n, idx p, idx limit) {
  if (n <= 0) return 0;
  if (p <= 0) return 1;
  if (limit <= 0) return 0;
  // the table holds at most min(n, limit) rows
  const idx most = n < limit ? n : limit;
  idx size = 16;
  while (size < 2 * most) size *= 2;
  Buffer<std::int32_t> slot(size);  // row + 1, 0 for empty
  const std::uint64_t mask = static_cast<std::uint64_t>(size - 1);
  idx count = 0;
  for (idx i = 0; i < n; ++i) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (idx j = 0; j < p; ++j) {
      h ^= key(x[i + j * n]);
      h *= 0xff51afd7ed558ccdULL;
      h ^= h >> 32;
    }
    for (std::uint64_t s = h & mask;; s = (s + 1) & mask) {
      const std::int32_t r = slot[static_cast<idx>(s)];
      if (r == 0) {
        slot[static_cast<idx>(s)] = static_cast<std::int32_t>(i + 1);
        ++count;
        break;
      }
      const idx o = r - 1;
      idx j = 0;
      while (j < p && same(x[o + j * n], x[i + j * n])) ++j;
      if (j == p) break;  // a row seen before
    }
    if (count >= limit) break;
  }
  return count;
}

}  // namespace vk
