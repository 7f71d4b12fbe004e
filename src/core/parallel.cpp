// parallel.cpp -- the process-wide thread setting.
#include "parallel.hpp"

namespace vk::par {
namespace {
std::atomic<int> g_threads{1};
}  // namespace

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
