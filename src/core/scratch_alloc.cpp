// scratch_alloc -- the single allocation point for scratch memory.
//
// In a fault-injection build (VELKORA_FAULT_INJECTION) the calling thread may
// arm a countdown: the allocation that brings it to zero fails.  The counter
// is thread-local test machinery and does not exist in release builds.
#include "frame.hpp"

#include <cstdlib>
#include <new>

#ifdef VELKORA_FAULT_INJECTION
namespace {
thread_local long fail_countdown = -1;  // < 0: disarmed
thread_local long alloc_count = 0;
}  // namespace

extern "C" VK_API void velkora_fault_arm(long nth) {
  fail_countdown = nth;
  alloc_count = 0;
}
extern "C" VK_API long velkora_fault_count(void) { return alloc_count; }
#endif

namespace vk {

void *scratch_alloc(std::size_t bytes) {
#ifdef VELKORA_FAULT_INJECTION
  ++alloc_count;
  if (fail_countdown > 0 && --fail_countdown == 0) throw std::bad_alloc();
#endif
  void *p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace vk
