// parallel.hpp -- the threads of one call.
//
// The per-observation work of a routine is split into chunks of kChunk
// consecutive observations, handed to up to threads() threads (the calling
// thread is one of them).  The chunks do not depend on the number of
// threads, and every sum over the observations is formed per chunk and the
// chunks' partial sums are added in chunk order (chunk_sum below), so a
// routine gives the same bits whatever the number of threads.
//
// A fit's iteration may run as a few passes over the chunks, each one run()
// forming every sum of its phase per chunk into rows of its own (Parts),
// added in chunk order afterwards (the normal and t fits: fit_passes.hpp).
//
// The threads are a pool (parallel.cpp): created when a call first needs
// them and kept, waiting, for the calls that follow, since creating threads
// costs about a millisecond each here.  The pool belongs to the process
// that made it: a process forked after a threaded call (parallel::mclapply,
// vkselect's workers) has none of its threads, sees that the pool is not
// its own (its process id) and makes a fresh one, never waiting for threads
// it does not have.  A call runs its work on the calling thread and the
// pool's; nothing of a call outlives it.
//
// What runs on a worker thread never calls into R: no allocation through R,
// no warning, no interrupt check.  The only R code reached from a worker is
// R's mathematics library, and only with arguments for which it returns
// without signalling (special.hpp says which and why).  Scratch comes from
// scratch_alloc (malloc); a scratch failure on any thread is rethrown on
// the calling thread after every thread has been joined.
//
// The setting threads() is the library's only mutable global: the number
// of threads a call may use, 1 until set (set_threads, reached from R
// through the internal .C entry point vk_set_threads).
#ifndef VELKORA_CORE_PARALLEL_HPP
#define VELKORA_CORE_PARALLEL_HPP

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <exception>
#include <mutex>
#include <thread>

#include "frame.hpp"

namespace vk::par {

// Observations per chunk: a multiple of the block kernels' blocks (256 and
// 64 observations).
constexpr idx kChunk = 2048;
constexpr int kMaxThreads = 256;

// The number of threads a call may use (1 to kMaxThreads).
int threads();
// Sets it: values below 1 mean 1, above kMaxThreads kMaxThreads.
void set_threads(int n);

inline idx nchunks(idx n) { return n > 0 ? (n + kChunk - 1) / kChunk : 0; }
inline idx chunk_len(idx n, idx c) {
  const idx r = n - c * kChunk;
  return r < kChunk ? r : kChunk;
}

// The tasks 0..n-1 of one run, taken in increasing order by whichever
// thread asks next.
class Tasks {
 public:
  explicit Tasks(idx n) : n_(n) {}
  bool next(idx &t) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    t = next_.fetch_add(1, std::memory_order_relaxed);
    return t < n_;
  }
  void stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<idx> next_{0};
  std::atomic<bool> stop_{false};
  idx n_;
};

// Runs worker(tasks, id) on min(threads(), ntasks, cap) threads, the
// calling thread included (id 0, the others 1, 2, ...); each call of worker
// takes tasks with tasks.next() until none is left.  An exception on any
// thread stops the others from taking further tasks; after every thread has
// been joined, the first one is rethrown.  A thread that cannot be created
// leaves its share to the others.
namespace detail {
// Runs fn(ctx, id) for id = 1 .. nt - 1 on the threads of the process's
// pool and fn(ctx, 0) on the calling thread; returns once every one has
// returned.  Returns false, running nothing, when the pool is busy (a run
// from another thread) or cannot be had; the caller then makes its own
// threads.  fn must not throw.
bool pool_run(idx nt, void (*fn)(void *, idx), void *ctx);
}  // namespace detail

template <class Worker>
void run(idx ntasks, Worker &&worker, idx cap = kMaxThreads) {
  if (ntasks <= 0) return;
  idx nt = threads();
  if (nt > ntasks) nt = ntasks;
  if (nt > cap) nt = cap;
  Tasks tasks(ntasks);
  if (nt <= 1) {
    worker(tasks, idx(0));
    return;
  }
  std::exception_ptr err;
  std::mutex mu;
  auto body = [&](idx id) noexcept {
    try {
      worker(tasks, id);
    } catch (...) {
      tasks.stop();
      std::lock_guard<std::mutex> lock(mu);
      if (!err) err = std::current_exception();
    }
  };
  auto trampoline = [](void *ctx, idx id) { (*static_cast<decltype(body) *>(ctx))(id); };
  if (!detail::pool_run(nt, trampoline, &body)) {
    // The pool is busy: threads of this call, joined before it returns.
    std::thread team[kMaxThreads];
    idx started = 0;
    for (idx t = 1; t < nt; ++t) {
      try {
        team[started] = std::thread(body, started + 1);
        ++started;
      } catch (...) {
        break;  // no more threads: the ones running share the tasks
      }
    }
    body(0);
    for (idx t = 0; t < started; ++t) team[t].join();
  }
  if (err) std::rethrow_exception(err);
}

// The scratch of each thread of the runs over n observations, all made on
// the calling thread before any work (so that a routine obtains all its
// scratch before it writes anything): as many objects as threads can take
// part, made by make().
template <class S>
class PerThread {
 public:
  template <class Make>
  PerThread(idx n, Make &&make) {
    idx count = threads();
    const idx nc = nchunks(n);
    if (count > nc) count = nc;
    if (count < 1) count = 1;
    p_ = static_cast<S *>(scratch_alloc(static_cast<std::size_t>(count) * sizeof(S)));
    try {
      for (; n_ < count; ++n_) new (p_ + n_) S(make());
    } catch (...) {
      release();
      throw;
    }
  }
  PerThread(const PerThread &) = delete;
  PerThread &operator=(const PerThread &) = delete;
  ~PerThread() { release(); }
  S &operator[](idx i) { return p_[i]; }
  idx size() const { return n_; }

 private:
  void release() {
    for (idx i = 0; i < n_; ++i) p_[i].~S();
    std::free(p_);
    p_ = nullptr;
    n_ = 0;
  }
  S *p_ = nullptr;
  idx n_ = 0;
};

// f(i0, nb, scratch) for every chunk [i0, i0 + nb) of n observations, over
// the threads, each with its own object of team.
template <class S, class F>
void for_chunks(idx n, PerThread<S> &team, F &&f) {
  run(
      nchunks(n),
      [&](Tasks &t, idx id) {
        S &scratch = team[id];
        idx c;
        while (t.next(c)) f(c * kChunk, chunk_len(n, c), scratch);
      },
      team.size());
}

// The same with the scratch made by make() for this run.
template <class Make, class F>
void for_chunks(idx n, Make &&make, F &&f) {
  PerThread<decltype(make())> team(n, make);
  for_chunks(n, team, f);
}

template <class F>
void for_chunks(idx n, F &&f) {
  run(nchunks(n), [&](Tasks &t, idx) {
    idx c;
    while (t.next(c)) f(c * kChunk, chunk_len(n, c));
  });
}

// f(c, scratch) for every chunk c in [c0, c1), over the threads, each with
// its own object of team; f must not start a run() of its own (it would
// find the pool busy and make threads of its own).
template <class S, class F>
void for_chunk_range(idx c0, idx c1, PerThread<S> &team, F &&f) {
  run(
      c1 - c0,
      [&](Tasks &t, idx id) {
        S &scratch = team[id];
        idx c;
        while (t.next(c)) f(c0 + c, scratch);
      },
      team.size());
}

// The outputs of a sum kernel: up to two arrays of len[0] and len[1]
// doubles (len 0 for an array not used).
struct Outs {
  double *at[2];
  idx len[2];
  idx size() const { return len[0] + len[1]; }
};

// Chunk-ordered sums over the observations into the arrays of out.
//
// kernel(lo, hi, dst, scratch) forms its sums over the observations
// [lo, hi) (lo at a chunk boundary) into the arrays of dst (laid out as
// those of out): it sets the entries it writes to 0, then for each chunk in
// order adds the chunk's partial sums, dst_e = part_e + dst_e, each partial
// summed from 0 over the chunk's observations; entries it does not write
// stay untouched (called with lo = hi it only sets its entries to 0).  It
// reads nothing it writes.  Scratch is the type the kernel takes as its
// scratch: the calling thread's `own`, a fresh one on the stack of each
// other thread.
//
// With one thread, kernel(0, n, out, own).  With several, each chunk's
// partial sums go to a buffer of their own and are added in chunk order on
// the calling thread: the same operations on the same numbers (a partial
// part + 0 differs from part only for part = -0, and no sum from +0 is ever
// -0, so -0 and +0 add alike), hence the same bits.  When the buffers
// (chunks x outputs doubles, at most kPartsCap) cannot be had, the
// one-thread evaluation is used: a sum never fails for want of memory.
constexpr idx kPartsCap = idx(1) << 23;

template <class Scratch, class Kernel>
void chunk_sums(idx n, Outs out, Scratch &own, Kernel &&kernel) {
  const idx nc = nchunks(n), m = out.size();
  if (threads() <= 1 || nc <= 1 || m <= 0 || nc > kPartsCap / m) {
    kernel(0, n, out, own);
    return;
  }
  Buffer<double> parts, mask;
  try {
    parts.reset(nc * m);
    mask.reset(m);
  } catch (const std::bad_alloc &) {
    kernel(0, n, out, own);
    return;
  }
  auto layout = [&](double *base) {
    return Outs{{base, base + out.len[0]}, {out.len[0], out.len[1]}};
  };
  // The entries the kernel writes: those it sets to 0 on an empty range.
  for (idx e = 0; e < m; ++e) mask[e] = 1.0;
  kernel(0, 0, layout(mask.data()), own);
  run(nc, [&](Tasks &t, idx) {
    Scratch local;
    idx c;
    while (t.next(c))
      kernel(c * kChunk, c * kChunk + chunk_len(n, c), layout(parts.data() + c * m),
             local);
  });
  for (idx e = 0; e < m; ++e) {
    if (mask[e] != 0.0) continue;
    double sum = 0.0;
    for (idx c = 0; c < nc; ++c) sum = parts[c * m + e] + sum;
    if (e < out.len[0])
      out.at[0][e] = sum;
    else
      out.at[1][e - out.len[0]] = sum;
  }
}

// The per-chunk partial sums of a fused pass, for passes that form several
// sums at once over chunks in any order: chunk c's m sums go to a row of
// their own (rows a whole number of cache lines apart, so no two threads
// write one line), and add() adds the rows to the totals in chunk order,
// total_e = part_e + total_e, from totals set to 0 once -- the order
// chunk_sums keeps, hence the same bits for any number of threads.  When
// all the rows of n observations would pass cap doubles, the chunks
// go in waves of rows() chunks, each wave added before the next is formed
// (with one thread, waves of one chunk).  The rows are obtained once (the
// constructor) for all the passes of a fit.
class Parts {
 public:
  Parts(idx n, idx m, idx cap = kPartsCap)
      : m_(m > 0 ? m : 1), stride_((m_ + 7) / 8 * 8), nc_(nchunks(n)) {
    // One thread adds each chunk's row as soon as it is formed: the
    // scratch stays one row, whatever n.
    rows_ = threads() <= 1 ? 1 : cap / stride_;
    if (rows_ > nc_) rows_ = nc_;
    if (rows_ < 1) rows_ = 1;
    // one line more, so that the rows can start on a line boundary
    buf_.reset(rows_ * stride_ + 8);
    base_ = buf_.data();
    while (reinterpret_cast<std::uintptr_t>(base_) % 64 != 0) ++base_;
  }
  idx chunks() const { return nc_; }
  // chunks per wave
  idx rows() const { return rows_; }
  // the row of chunk c of the wave that starts at chunk c0
  double *at(idx c0, idx c) { return base_ + (c - c0) * stride_; }
  // total[e] = row(c)[e] + total[e] for the chunks c0 <= c < c1 in order,
  // e < m.
  void add(idx c0, idx c1, double *total) const {
    for (idx c = c0; c < c1; ++c) {
      const double *r = base_ + (c - c0) * stride_;
      for (idx e = 0; e < m_; ++e) total[e] = r[e] + total[e];
    }
  }

 private:
  idx m_, stride_, nc_, rows_ = 1;
  Buffer<double> buf_;
  double *base_ = nullptr;
};

// pass(c0, c1) for the waves [c0, c1) of parts' chunks, in order.
template <class Pass>
void waves(const Parts &parts, Pass &&pass) {
  for (idx c0 = 0; c0 < parts.chunks(); c0 += parts.rows()) {
    const idx c1 = parts.chunks() - c0 < parts.rows() ? parts.chunks() : c0 + parts.rows();
    pass(c0, c1);
  }
}

// One output array.
template <class Scratch, class Kernel>
void chunk_sums(idx n, idx m, double *out, Scratch &own, Kernel &&kernel) {
  chunk_sums(n, Outs{{out, nullptr}, {m, 0}}, own,
             [&](idx lo, idx hi, const Outs &dst, Scratch &s) {
               kernel(lo, hi, dst.at[0], s);
             });
}

// M sums over the observations 0..n-1 in chunk order, over the threads:
// term(i, t) writes the M terms t[0..M-1] of observation i; sum e is
// formed per chunk from 0 in observation order, t = part + t, and the
// chunks' partial sums added in chunk order from 0 (chunk_sums), as
// ChunkSum forms it on one thread.  term runs on any thread.
struct NoScratch {};

// The observations [lo, hi) (lo at a chunk boundary) alone, on the calling
// thread, into dst[0..M-1]: the step of sums() for one range of chunks.
template <int M, class Term>
void sums_range(idx lo, idx hi, double *dst, Term &&term) {
  for (int e = 0; e < M; ++e) dst[e] = 0.0;
  for (idx c0 = lo; c0 < hi; c0 += kChunk) {
    const idx c1 = hi - c0 < kChunk ? hi : c0 + kChunk;
    double part[M], t[M];
    for (int e = 0; e < M; ++e) part[e] = 0.0;
    for (idx i = c0; i < c1; ++i) {
      term(i, t);
      for (int e = 0; e < M; ++e) part[e] = part[e] + t[e];
    }
    for (int e = 0; e < M; ++e) dst[e] = part[e] + dst[e];
  }
}

template <int M, class Term>
void sums(idx n, double (&out)[M], Term &&term) {
  NoScratch own;
  chunk_sums(n, M, out, own, [&](idx lo, idx hi, double *dst, NoScratch &) {
    sums_range<M>(lo, hi, dst, term);
  });
}

// True after observation i (0-based) when it ends a chunk or the range.
inline bool chunk_end(idx i, idx hi) { return (i + 1) % kChunk == 0 || i + 1 == hi; }

// One sum over the observations in chunk order, for the loops that form
// it on one thread: terms go into s in the loop's own order; flush() at
// each chunk end (chunk_end) adds s to the total, total = s + total, and
// starts s again from 0.
struct ChunkSum {
  double s = 0.0, total = 0.0;
  void flush() {
    total = s + total;
    s = 0.0;
  }
};

}  // namespace vk::par

#endif
