// Large fits.  A fit at n = 1000000, p = 10, g = 8 and one at
// p = 500, g = 2 run through, and the memory a fit adds to the caller's
// arrays stays within scratch of O(p^2 g + block x p) (peak resident size
// measured around the call).  No scratch sized by p lives on the stack: the
// stack a fit uses at p = 500 is no deeper than at p = 20 (measured on a
// painted thread stack).  Skipped under the sanitizers and memcheck, whose
// own memory and speed would swamp the measures.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vkh_case.hpp"

namespace {

bool skipped(std::string *why) {
#if defined(__SANITIZE_ADDRESS__)
  *why = "sanitizer build";
  return true;
#else
  if (std::getenv("VELKORA_VALGRIND")) {
    *why = "under memcheck";
    return true;
  }
  return false;
#endif
}

long status_kb(const char *key) {
  std::FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  const std::size_t k = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, k) == 0) v = std::atol(line + k);
  std::fclose(f);
  return v;
}

bool reset_peak() {
  std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

struct Big {
  const char *routine;
  int n, p, g, itmax;
};

// Peak memory the call adds beyond the caller's arrays, in bytes.
long added_memory(vkh::Case &c) {
  if (!reset_peak()) return -1;
  const long before = status_kb("VmRSS:");
  c.call();
  const long peak = status_kb("VmHWM:");
  return (peak - before) * 1024;
}

vkh::Params params(const Big &b) {
  vkh::Params q;
  q.n = b.n; q.p = b.p; q.g = b.g; q.covtype = 3; q.distr = 1; q.itmax = b.itmax;
  q.niter = 1; q.mode = 0; q.seed = 99;
  return q;
}

// Runs one large fit.
void check_fit(const Big &b) {
  const vkh::Routine *rt = vkh::find(b.routine);
  ASSERT_NE(rt, nullptr) << b.routine << " is not in the catalogue";
  vkh::Case c = vkh::make_case(*rt, params(b));
  const long added = added_memory(c);
  const int s = c.status();
  EXPECT_TRUE(s == 0 || s == 1) << b.routine << " n=" << b.n << " p=" << b.p << ": status " << s;
  const double p = b.p, g = b.g;
  const long allowed = (2L << 20) + static_cast<long>(16.0 * 8.0 * (p * p * g + 256.0 * p));
  if (added < 0) {
    ADD_FAILURE() << "peak resident size cannot be measured (/proc/self/clear_refs)";
    return;
  }
  EXPECT_LE(added, allowed) << b.routine << " n=" << b.n << " p=" << b.p << " g=" << b.g
                            << ": the fit added " << added << " bytes to the caller's arrays";
  std::printf("%s n=%d p=%d g=%d: %ld bytes beyond the caller's arrays (bound %ld)\n",
              b.routine, b.n, b.p, b.g, added, allowed);
}

const char *const kDrivers[] = {"emmvn_", "emmvt_", "emmsn_", "emmst_"};

TEST(LibrarySize, MillionObservationsTenVariablesEightComponents) {
  std::string why;
  if (skipped(&why)) GTEST_SKIP() << why;
  // one family with stack scratch and one with heap scratch: the bound is
  // the same for all, and these two keep the test within CI's time
  for (const char *d : {"emmvn_", "emmsn_"}) check_fit({d, 1000000, 10, 8, 1});
}

TEST(LibrarySize, FiveHundredVariablesTwoComponents) {
  std::string why;
  if (skipped(&why)) GTEST_SKIP() << why;
  for (const char *d : kDrivers) check_fit({d, 600, 500, 2, 1});
}

// ---- stack depth -----------------------------------------------------------

constexpr std::size_t kStack = 4u << 20;
constexpr unsigned char kPaint = 0xA5;

struct StackRun {
  vkh::Case *c;
};

void *stack_body(void *arg) {
  static_cast<StackRun *>(arg)->c->call();
  return nullptr;
}

// Bytes of a painted thread stack that the call touched.
long stack_used(vkh::Case &c) {
  void *mem = nullptr;
  if (posix_memalign(&mem, 4096, kStack) != 0) return -1;
  std::memset(mem, kPaint, kStack);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, mem, kStack);
  StackRun run{&c};
  pthread_t th;
  long used = -1;
  if (pthread_create(&th, &attr, stack_body, &run) == 0) {
    pthread_join(th, nullptr);
    const unsigned char *m = static_cast<const unsigned char *>(mem);
    std::size_t low = 0;
    while (low < kStack && m[low] == kPaint) ++low;
    used = static_cast<long>(kStack - low);
  }
  pthread_attr_destroy(&attr);
  std::free(mem);
  return used;
}

TEST(LibrarySize, StackDepthDoesNotGrowWithTheDimension) {
  std::string why;
  if (skipped(&why)) GTEST_SKIP() << why;
  const char *const routines[] = {"emmvn_",    "emmvt_", "emmsn_", "emmst_",
                                  "tarvofdr_", "ddmix",  "denmst3_"};
  for (const char *name : routines) {
    const vkh::Routine *rt = vkh::find(name);
    ASSERT_NE(rt, nullptr) << name << " is not in the catalogue";
    vkh::Case small = vkh::make_case(*rt, params({name, 120, 20, 2, 1}));
    vkh::Case large = vkh::make_case(*rt, params({name, 120, 500, 2, 1}));
    const long s20 = stack_used(small), s500 = stack_used(large);
    ASSERT_GT(s20, 0) << name;
    ASSERT_GT(s500, 0) << name;
    EXPECT_LE(s500 - s20, 16 * 1024)
        << name << ": stack grows from " << s20 << " bytes at p = 20 to " << s500
        << " at p = 500: scratch sized by p is on the stack";
    std::printf("%s: stack %ld bytes at p = 20, %ld at p = 500\n", name, s20, s500);
  }
}

}  // namespace
