// frame.hpp -- what every routine shares: status codes, 64-bit extents,
// RAII scratch and the guard that keeps exceptions inside the library.
#ifndef VELKORA_FRAME_HPP
#define VELKORA_FRAME_HPP

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "velkora_core.h"  // VELKORA_ENOMEM and the export macro

namespace vk {

using idx = std::ptrdiff_t;

// A count from the interface, widened; negative counts behave as zero so that
// loops over them run no times and scratch sized by them is empty.
inline idx ext(int c) { return c > 0 ? static_cast<idx>(c) : 0; }
inline idx ext(const int *c) { return ext(*c); }

// Every allocation of scratch goes through this one function, so that a test
// build can make the k-th allocation fail (fault injection) and so that a
// failure always surfaces as std::bad_alloc, turned into VELKORA_ENOMEM by
// the boundary guard.
void *scratch_alloc(std::size_t bytes);

// Owned, uninitialised-free scratch array of T (value-initialised to 0).
template <class T>
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(idx count) { reset(count); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  Buffer(Buffer &&o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr; o.n_ = 0; }
  ~Buffer() { std::free(p_); }

  void reset(idx count) {
    std::free(p_);
    p_ = nullptr;
    n_ = 0;
    if (count <= 0) count = 0;
    // One element at least, so that data() is never null.
    std::size_t cnt = static_cast<std::size_t>(count > 0 ? count : 1);
    if (cnt > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    p_ = static_cast<T *>(scratch_alloc(cnt * sizeof(T)));
    for (std::size_t i = 0; i < cnt; ++i) p_[i] = T();
    n_ = count;
  }
  T *data() { return p_; }
  const T *data() const { return p_; }
  T &operator[](idx i) { return p_[i]; }
  const T &operator[](idx i) const { return p_[i]; }
  idx size() const { return n_; }

 private:
  T *p_ = nullptr;
  idx n_ = 0;
};

// Scratch of several arrays in one allocation, for scratch whose parts are
// all sized up front: the constructor takes the total that part() gives for
// each of them, take() hands the parts out, each value-initialised (zero)
// and aligned for any element type.
class Arena {
 public:
  // Bytes that a part of `count` elements of T takes; adding the parts'
  // bytes with add() guards against overflow.
  template <class T>
  static std::size_t part(idx count) {
    const std::size_t c = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (c > (static_cast<std::size_t>(-1) - kAlign) / sizeof(T))
      throw std::bad_alloc();
    return (c * sizeof(T) + kAlign - 1) / kAlign * kAlign;
  }
  static std::size_t add(std::size_t a, std::size_t b) {
    if (a > static_cast<std::size_t>(-1) - b) throw std::bad_alloc();
    return a + b;
  }

  explicit Arena(std::size_t bytes)
      : base_(static_cast<unsigned char *>(scratch_alloc(bytes > 0 ? bytes : 1))),
        end_(base_ + bytes), next_(base_) {}
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena() { std::free(base_); }

  // The next part: count elements of T, value-initialised.
  template <class T>
  T *take(idx count) {
    const std::size_t bytes = part<T>(count);
    if (bytes > static_cast<std::size_t>(end_ - next_)) throw std::bad_alloc();
    T *p = reinterpret_cast<T *>(next_);
    for (idx i = 0; i < count; ++i) new (p + i) T();
    next_ += bytes;
    return p;
  }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  unsigned char *base_, *end_, *next_;
};

// Run body(); any exception becomes VELKORA_ENOMEM in *status (when the
// routine has one).  No exception ever crosses the C boundary.  Exported
// routines do not call it themselves: their frame is entry() below.
template <class F>
inline void guard(int *status, F &&body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    if (status) *status = VELKORA_ENOMEM;
  }
}

// The counts of a call that leave nothing to do.  Neither is reported: the
// routine returns with its outputs as they came in (bar what its frame
// clears).
inline bool bad_counts(const int *n, const int *p, const int *g) {
  return *n <= 0 || *p <= 0 || *g <= 0;
}
inline bool no_component(const int *g) { return *g <= 0; }

// How an exported routine writes its status argument.
enum class Status {
  clear,     // 0 on entry, then the body's code (0 on success)
  failures,  // only a non-zero code of the body: success leaves it as it came
};

// What an exported routine does before its body: the status rule, one
// output cleared on entry (the log-likelihood of the E-steps and
// labelled-data drivers; null for none) and whether its counts leave
// nothing to do (bad_counts(), no_component(), or false).
struct Frame {
  int *status;       // null for a routine without one
  Status rule;
  bool skip;
  double *clear = nullptr;
};

// The frame of every exported routine: clears what the frame names, runs
// body() unless the counts leave nothing to do, writes the code body()
// returns as the rule says, and turns any exception (a scratch failure)
// into VELKORA_ENOMEM.  body() returns int (its status; 0 for a routine
// without one).
template <class F>
inline void entry(const Frame &fr, F &&body) noexcept {
  guard(fr.status, [&] {
    if (fr.status && fr.rule == Status::clear) *fr.status = 0;
    if (fr.clear) *fr.clear = 0.0;
    if (fr.skip) return;
    const int st = body();
    if (fr.status && (fr.rule == Status::clear || st != 0)) *fr.status = st;
  });
}

// The frame of an exported routine without a status argument.
template <class F>
inline void entry(bool skip, F &&body) noexcept {
  entry(Frame{nullptr, Status::clear, skip}, [&] {
    body();
    return 0;
  });
}

// The layering rule for a code from the layer below: the scratch-failure
// code is passed on as it is, every other non-zero code becomes `mapped`.
inline int relayer(int below, int mapped) {
  return below == VELKORA_ENOMEM ? VELKORA_ENOMEM : mapped;
}

}  // namespace vk

#endif
