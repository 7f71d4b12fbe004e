// em_bench.cpp -- one EM iteration (E-step plus M-step, through the driver
// with itmax = 1) of every family and structure at n = 100000, p = 10,
// g = 4; the density routines alone; the posterior step alone (n = 1e5,
// g = 2, 4, 8, 20); and scaling series in n, p and g for the unrestricted
// structure.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench_problem.hpp"

namespace {

using vkb::Fit;
using vkb::Problem;

// Problems are built once per shape and shared by the cases using them.
Problem &problem(int n, int p, int g) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<Problem>> cache;
  auto &slot = cache[{n, p, g}];
  // Indexing the map inserts a null pointer for a new shape, so null means not built yet. The map
  // owns the Problem until exit, which keeps the returned reference valid for each Fit.
  if (!slot) slot = std::make_unique<Problem>(n, p, g);
  return *slot;
}

void iteration(benchmark::State &st, int family, int covtype, int n, int p, int g) {
  // Built before the loop, so simulation and allocation stay out of the timing.
  Fit f(problem(n, p, g));
  for (auto _ : st) {
    st.PauseTiming();
    // Without this, each pass would continue from the previous pass's estimates instead of
    // repeating the same iteration; the copying is left untimed.
    f.reset();
    st.ResumeTiming();
    f.run(family, covtype, 1);
    benchmark::DoNotOptimize(f.loglik);
  }
  // With epsilon 0 and one iteration the driver cannot converge, so 1 is the expected status and
  // even 0 counts as a failure. Only the last pass is checked.
  if (f.error != 1) st.SkipWithError("the driver reported a failure");
  // Total observations over elapsed time: at 50 ms per pass, n = 100000 gives 2000000 per second.
  st.counters["obs/s"] = benchmark::Counter(double(n) * st.iterations(),
                                            benchmark::Counter::kIsRate);
}

void density(benchmark::State &st, int family, int n, int p, int g) {
  Fit f(problem(n, p, g));
  for (auto _ : st) {
    // No reset is needed, since the parameters come from the Problem and not from the Fit.
    vkb::density(family, f);
    benchmark::DoNotOptimize(f.tau.data());
  }
  // Here success is 0, unlike the driver's 1 above.
  if (f.error != 0) st.SkipWithError("the density routine reported a failure");
}

// The posterior step alone (gettau_) on the normal log-densities of the
// problem, restored before each evaluation.
void posterior(benchmark::State &st, int n, int g) {
  using gettau_t = void (*)(double *, double *, double *, int *, int *, int *);
  const gettau_t gettau = vkb::lookup<gettau_t>("gettau_");
  Fit f(problem(n, 10, g));
  vkb::density(vkb::kNormal, f);
  const std::vector<double> logden = f.tau;
  std::vector<double> pro(size_t(g), 1.0 / g);
  int nn = n, gg = g, err = 0;
  double ll = 0.0;
  for (auto _ : st) {
    st.PauseTiming();
    f.tau = logden;
    st.ResumeTiming();
    gettau(f.tau.data(), pro.data(), &ll, &nn, &gg, &err);
    benchmark::DoNotOptimize(ll);
  }
  if (err != 0) st.SkipWithError("the posterior step reported a failure");
}

int register_all() {
  for (int g : {2, 4, 8, 20})
    benchmark::RegisterBenchmark(("posterior/g:" + std::to_string(g)).c_str(), posterior,
                                 100000, g)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int fam = vkb::kNormal; fam <= vkb::kSkewT; ++fam) {
    if (!vkb::has_family(fam)) continue;
    const std::string nm = vkb::family_name(fam);
    for (int ct = 1; ct <= 5; ++ct)
      benchmark::RegisterBenchmark(("iter/" + nm + "/covtype:" + std::to_string(ct)).c_str(),
                                   iteration, fam, ct, 100000, 10, 4)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("density/" + nm).c_str(), density, fam, 100000, 10, 4)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (int fam = vkb::kNormal; fam <= vkb::kSkewT; ++fam) {
    if (!vkb::has_family(fam)) continue;
    const std::string nm = vkb::family_name(fam);
    for (int n : {10000, 100000, 1000000})
      benchmark::RegisterBenchmark(("scale_n/" + nm + "/n:" + std::to_string(n)).c_str(),
                                   iteration, fam, 3, n, 10, 4)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int p : {2, 5, 10, 20, 50})
      benchmark::RegisterBenchmark(("scale_p/" + nm + "/p:" + std::to_string(p)).c_str(),
                                   iteration, fam, 3, 100000, p, 4)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int g : {2, 4, 8, 16})
      benchmark::RegisterBenchmark(("scale_g/" + nm + "/g:" + std::to_string(g)).c_str(),
                                   iteration, fam, 3, 100000, 10, g)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return 0;
}

// Initialising this constant registers the cases before main runs, which is why register_all
// returns a value.
const int registered = register_all();

}  // namespace
