// parallel.cpp -- the process-wide thread setting.
#include "parallel.hpp"

#include <condition_variable>
#include <unistd.h>

namespace vk::par {
namespace {
std::atomic<int> g_threads{1};

// The pool: workers 1 .. size waiting for a job.  A job is fn(ctx, id) for
// the workers with id < nt; each finished worker counts down `pending`.
class Pool {
 public:
  const pid_t pid = getpid();

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    wake_.notify_all();
    for (idx i = 0; i < size_; ++i) team_[i].join();
  }

  // fn(ctx, 0) here and fn(ctx, id), 0 < id < nt, on the workers.
  bool run(idx nt, void (*fn)(void *, idx), void *ctx) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    grow(nt - 1);
    if (size_ < nt - 1) nt = size_ + 1;  // the threads there are
    {
      std::lock_guard<std::mutex> lock(mu_);
      fn_ = fn;
      ctx_ = ctx;
      nt_ = nt;
      pending_ = nt - 1;
      ++generation_;
    }
    wake_.notify_all();
    fn(ctx, 0);
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return pending_ == 0; });
    return true;
  }

 private:
  void grow(idx want) {
    while (size_ < want && size_ < kMaxThreads - 1) {
      try {
        team_[size_] = std::thread(&Pool::work, this, size_ + 1);
      } catch (...) {
        return;
      }
      ++size_;
    }
  }

  void work(idx id) {
    unsigned long seen = 0;
    for (;;) {
      void (*fn)(void *, idx);
      void *ctx;
      {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        if (id >= nt_) continue;  // not needed by this job
        fn = fn_;
        ctx = ctx_;
      }
      fn(ctx, id);
      std::lock_guard<std::mutex> lock(mu_);
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex busy_, mu_;
  std::condition_variable wake_, done_;
  std::thread team_[kMaxThreads];
  idx size_ = 0;
  void (*fn_)(void *, idx) = nullptr;
  void *ctx_ = nullptr;
  idx nt_ = 0, pending_ = 0;
  unsigned long generation_ = 0;
  bool quit_ = false;
};

// The process's pool, made on first use.  A forked child finds its
// parent's pool (whose threads it does not have): it leaves that one alone,
// never touching its locks, and makes its own.  The library's unloading
// (or the process's exit) stops and joins the pool of the process.
std::mutex g_pool_mu;
Pool *g_pool = nullptr;
struct PoolOwner {
  ~PoolOwner() {
    if (g_pool && g_pool->pid == getpid()) delete g_pool;
    g_pool = nullptr;
  }
} g_pool_owner;

}  // namespace

namespace detail {
bool pool_run(idx nt, void (*fn)(void *, idx), void *ctx) {
  Pool *pool;
  {
    std::lock_guard<std::mutex> lock(g_pool_mu);
    if (!g_pool || g_pool->pid != getpid()) {
      try {
        g_pool = new Pool;
      } catch (...) {
        return false;
      }
    }
    pool = g_pool;
  }
  return pool->run(nt, fn, ctx);
}
}  // namespace detail

int threads() { return g_threads.load(std::memory_order_relaxed); }

void set_threads(int n) {
  if (n < 1) n = 1;
  if (n > kMaxThreads) n = kMaxThreads;
  g_threads.store(n, std::memory_order_relaxed);
}

}  // namespace vk::par

// Internal entry point for the R layer (registered for .C, not exported):
// sets the number of threads of the calls that follow and returns the
// setting it replaced in *n.
extern "C" void vk_set_threads(int *n) {
  const int old = vk::par::threads();
  vk::par::set_threads(*n);
  *n = old;
}
