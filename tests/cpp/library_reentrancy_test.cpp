// Reentrancy and reproducibility of fits.  Fits of every
// family (unlabelled and labelled drivers, start-ups, front ends) run on
// disjoint arrays from several threads at once; every argument afterwards
// must be bit for bit what the same fit gives when run alone.  Running the
// same inputs twice gives the same bits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vkh_case.hpp"

namespace {

struct FitCase {
  std::string name;
  const vkh::Routine *rt;
  vkh::Params q;
};

std::vector<FitCase> fit_cases() {
  std::vector<FitCase> out;
  const unsigned groups = vkh::kDriver | vkh::kLabelled | vkh::kFront | vkh::kStart | vkh::kEStep;
  for (const vkh::Routine *rt : vkh::in_groups(groups)) {
    const int distrs = rt->has(vkh::r::DISTR) ? 4 : 1;
    for (int d = 1; d <= distrs; ++d)
      for (int cov : {3, 1}) {
        if (cov == 1 && !rt->has(vkh::r::COV)) continue;
        vkh::Params q;
        q.n = 60; q.p = 3; q.g = 3; q.covtype = cov; q.distr = d; q.itmax = 12;
        q.niter = 3; q.fix = d % 2 ? 10 : 0; q.mode = 0;
        q.seed = 500u + 7u * static_cast<unsigned>(rt->id) + static_cast<unsigned>(d);
        std::ostringstream nm;
        nm << rt->name << "(distr " << d << ", covtype " << cov << ")";
        out.push_back({nm.str(), rt, q});
      }
  }
  return out;
}

using Bytes = std::vector<std::vector<unsigned char>>;

Bytes run(const FitCase &fc) {
  vkh::Case c = vkh::make_case(*fc.rt, fc.q);
  c.call();
  Bytes out;
  for (const vkh::Buf &b : c.args) {
    const unsigned char *p = static_cast<const unsigned char *>(b.p);
    out.emplace_back(p, p + b.bytes);
  }
  return out;
}

// Index of the first argument whose bits differ, or -1.
int first_difference(const Bytes &a, const Bytes &b) {
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k]) return static_cast<int>(k);
  return -1;
}

TEST(LibraryReentrancy, RepeatedFitsGiveTheSameBits) {
  const std::vector<FitCase> cases = fit_cases();
  ASSERT_FALSE(cases.empty());
  for (const FitCase &fc : cases) {
    const int d = first_difference(run(fc), run(fc));
    EXPECT_EQ(-1, d) << fc.name << ": argument " << d + 1 << " differs between two runs";
  }
}

TEST(LibraryReentrancy, ConcurrentFitsMatchFitsRunAlone) {
  const std::vector<FitCase> cases = fit_cases();
  ASSERT_FALSE(cases.empty());
  std::vector<Bytes> alone;
  for (const FitCase &fc : cases) alone.push_back(run(fc));

  // memcheck runs threads one at a time: fewer of them there
  const bool slow = std::getenv("VELKORA_VALGRIND") != nullptr;
  const int threads = slow ? 3 : 8;
  const std::size_t rounds = slow ? 1 : 2;
  std::vector<std::vector<std::string>> failures(threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();  // start together
      // each thread walks the cases from its own offset, so different
      // routines and the same routine overlap in time
      for (std::size_t r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < cases.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t) * 5 + r) % cases.size();
          const int d = first_difference(alone[i], run(cases[i]));
          if (d >= 0)
            failures[t].push_back(cases[i].name + ": argument " + std::to_string(d + 1) +
                                  " differs from the fit run alone");
        }
    });
  for (std::thread &th : pool) th.join();
  for (int t = 0; t < threads; ++t)
    for (const std::string &f : failures[t]) ADD_FAILURE() << "thread " << t << ": " << f;
}

}  // namespace
