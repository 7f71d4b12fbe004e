// parallel.hpp -- the threads of one call.
//
// The per-observation work of a routine is split into chunks of kChunk
// consecutive observations, handed to up to threads() threads (the calling
// thread is one of them).  The chunks do not depend on the number of
// threads, and every sum over the observations is formed per chunk and the
// chunks' partial sums are added in chunk order (chunk_sum below), so a
// routine gives the same bits whatever the number of threads.
//
// The threads are created and joined within each call (std::thread, no
// pool): nothing outlives a call, so a process forked after a threaded call
// (parallel::mclapply) inherits no thread state and cannot hang.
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

// Runs worker(tasks) on min(threads(), ntasks) threads, the calling thread
// included; each call of worker takes tasks with tasks.next() until none is
// left.  An exception on any thread stops the others from taking further
// tasks; after every thread has been joined, the first one is rethrown.  A
// thread that cannot be created leaves its share to the others.
template <class Worker>
void run(idx ntasks, Worker &&worker) {
  if (ntasks <= 0) return;
  idx nt = threads();
  if (nt > ntasks) nt = ntasks;
  Tasks tasks(ntasks);
  if (nt <= 1) {
    worker(tasks);
    return;
  }
  std::exception_ptr err;
  std::mutex mu;
  auto body = [&]() noexcept {
    try {
      worker(tasks);
    } catch (...) {
      tasks.stop();
      std::lock_guard<std::mutex> lock(mu);
      if (!err) err = std::current_exception();
    }
  };
  std::thread team[kMaxThreads];
  idx started = 0;
  for (idx t = 1; t < nt; ++t) {
    try {
      team[started] = std::thread(body);
      ++started;
    } catch (...) {
      break;  // no more threads: the ones running share the tasks
    }
  }
  body();
  for (idx t = 0; t < started; ++t) team[t].join();
  if (err) std::rethrow_exception(err);
}

// f(i0, nb) for every chunk [i0, i0 + nb) of n observations, over the
// threads; make() gives each thread its scratch, handed to f as its third
// argument.
template <class Make, class F>
void for_chunks(idx n, Make &&make, F &&f) {
  run(nchunks(n), [&](Tasks &t) {
    auto scratch = make();
    idx c;
    while (t.next(c)) f(c * kChunk, chunk_len(n, c), scratch);
  });
}

template <class F>
void for_chunks(idx n, F &&f) {
  for_chunks(n, [] { return 0; }, [&](idx i0, idx nb, int) { f(i0, nb); });
}

}  // namespace vk::par

#endif
