// frontends_sim.hpp -- simulated mixtures and small helpers shared by the
// front-end tests.
#ifndef VELKORA_FRONTENDS_SIM_HPP
#define VELKORA_FRONTENDS_SIM_HPP

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"

namespace fsim {

// n observations (column-major n x p) from g well separated spherical
// normal components: component k centred at (4k, -3k, 2k, ...) with unit
// variances, labels cycling so every component has about n/g members.
struct Data {
  int n, p, g;
  std::vector<double> x;
  std::vector<int> label;  // 1..g
  std::vector<double> centre;  // p x g
};

inline Data separated(int n, int p, int g, std::uint64_t seed,
                      double spread = 4.0, double sd = 1.0) {
  Data d{n, p, g, std::vector<double>(std::size_t(n) * p),
         std::vector<int>(n), std::vector<double>(std::size_t(p) * g)};
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  for (int k = 0; k < g; ++k)
    for (int j = 0; j < p; ++j)
      d.centre[j + k * p] = spread * k * ((j % 2) ? -0.75 : 1.0) + 0.5 * j;
  for (int i = 0; i < n; ++i) {
    const int k = i % g;
    d.label[i] = k + 1;
    for (int j = 0; j < p; ++j)
      d.x[i + std::size_t(j) * n] = d.centre[j + k * p] + sd * z(rng);
  }
  return d;
}

// Parameters near the generating ones: proportions 1/g, locations the
// centres shifted a little, identity scale matrices.
struct Start {
  std::vector<double> pro, mu, sigma;
};
inline Start start_near(const Data &d, double shift = 0.3) {
  Start s{std::vector<double>(d.g, 1.0 / d.g), d.centre,
          std::vector<double>(std::size_t(d.p) * d.p * d.g, 0.0)};
  for (auto &m : s.mu) m += shift;
  for (int k = 0; k < d.g; ++k)
    for (int j = 0; j < d.p; ++j) s.sigma[j + j * d.p + std::size_t(k) * d.p * d.p] = 1.0;
  return s;
}

using vkbits::same_bits;

// Fraction of observations whose label agrees with the truth under the best
// relabelling of the components (g <= 4: all permutations).
inline double agreement(const std::vector<int> &got, const std::vector<int> &truth, int g) {
  std::vector<int> perm(g);
  for (int k = 0; k < g; ++k) perm[k] = k + 1;
  double best = 0.0;
  std::vector<int> q = perm;
  auto next = [&]() {  // lexicographic next permutation of q
    int i = g - 2;
    while (i >= 0 && q[i] >= q[i + 1]) --i;
    if (i < 0) return false;
    int j = g - 1;
    while (q[j] <= q[i]) --j;
    std::swap(q[i], q[j]);
    for (int a = i + 1, b = g - 1; a < b; ++a, --b) std::swap(q[a], q[b]);
    return true;
  };
  do {
    std::size_t hit = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i] >= 1 && got[i] <= g && q[got[i] - 1] == truth[i]) ++hit;
    best = std::fmax(best, double(hit) / double(got.size()));
  } while (next());
  return best;
}

}  // namespace fsim

#endif
