// Normal EM at n = 100000, p = 10, g = 4: one E-step, one M-step, and one
// full driver iteration (emmvn_ with itmax = 1).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "velkora_normal.h"

namespace {

// Times the normal family's E-step, M-step and one-iteration driver by calling the linked routines
// directly. Each benchmark builds its own Problem, whose data, parameters and output arrays are
// passed by address. The M-step needs the tau and sumtau of an earlier E-step, so its benchmark
// runs one before timing starts.
struct Problem {
  int n = 100000, p = 10, g = 4, covtype = 3;
  std::vector<double> x, pro, mu, sigma, tau, sumtau;
  double loglik = 0.0;
  Problem()
      : x(n * p), pro(g, 1.0 / g), mu(p * g), sigma(p * p * g, 0.0),
        tau(n * g), sumtau(g) {
    std::mt19937_64 rng(1);
    std::normal_distribution<double> z;
    // Row i belongs to component i % g and is shifted on variable i % p: row 13 gets 3.0 added to
    // variable 3.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) x[i + j * n] = z(rng) + 3.0 * (i % g) * (j == i % p);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) {
        // Component k is centred at 3k on variable k % p, so k = 2 sets mu[22] = 6.0.
        mu[j + k * p] = 3.0 * k * (j == k % p);
        for (int r = 0; r < p; ++r) sigma[r + j * p + k * p * p] = (r == j) ? 1.5 : 0.1;
      }
  }
};

void BM_estepmvn(benchmark::State &state) {
  Problem P;
  int err = 0;
  for (auto _ : state) {
    // A fresh copy gives each pass the same proportions; these four doubles are copied inside the
    // timing.
    std::vector<double> pro = P.pro;
    estepmvn_(P.x.data(), &P.n, &P.p, &P.g, pro.data(), P.mu.data(), P.sigma.data(),
              P.tau.data(), P.sumtau.data(), &P.loglik, &err);
    benchmark::DoNotOptimize(P.loglik);
  }
  state.SetItemsProcessed(state.iterations() * P.n);
}

void BM_mstepmvn(benchmark::State &state) {
  Problem P;
  int err = 0;
  estepmvn_(P.x.data(), &P.n, &P.p, &P.g, P.pro.data(), P.mu.data(), P.sigma.data(),
            P.tau.data(), P.sumtau.data(), &P.loglik, &err);
  // Separate outputs leave P's parameters as they were.
  std::vector<double> mu(P.mu.size()), sigma(P.sigma.size());
  for (auto _ : state) {
    mstepmvn_(P.x.data(), &P.n, &P.p, &P.g, &P.covtype, P.tau.data(), P.sumtau.data(),
              mu.data(), sigma.data());
    benchmark::DoNotOptimize(sigma.data());
  }
  state.SetItemsProcessed(state.iterations() * P.n);
}

void BM_emmvn_iteration(benchmark::State &state) {
  Problem P;
  int err = 0, itmax = 1;
  // A single double is enough for trace because itmax is 1.
  double eps = 1e-8, trace = 0.0;
  for (auto _ : state) {
    // Restarts each pass from the same values; the copies are timed but small beside 100000 rows.
    std::vector<double> pro = P.pro, mu = P.mu, sigma = P.sigma;
    emmvn_(P.x.data(), &P.n, &P.p, &P.g, &P.covtype, pro.data(), mu.data(), sigma.data(),
           P.tau.data(), P.sumtau.data(), &P.loglik, &trace, &err, &itmax, &eps);
    benchmark::DoNotOptimize(P.loglik);
  }
  state.SetItemsProcessed(state.iterations() * P.n);
}

}  // namespace

// Without UseRealTime, these cases are paced and rated by the main thread's CPU time.
BENCHMARK(BM_estepmvn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mstepmvn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_emmvn_iteration)->Unit(benchmark::kMillisecond);
