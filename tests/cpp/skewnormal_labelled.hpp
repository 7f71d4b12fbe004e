// Fixtures of the skew-normal labelled-data tests: two skewed groups in
// p = 2 with their labels, and the arrays a labelled fit fills.
#ifndef VELKORA_TEST_SKEWNORMAL_LABELLED_HPP
#define VELKORA_TEST_SKEWNORMAL_LABELLED_HPP

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace snlabelled {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

struct Data {
  std::string name;
  int n, p, g;
  Vec x;
  IVec clust;
};

// Two skewed groups in p = 2 with their labels; some labels outside 1..g.
inline Data labelled(unsigned seed, int n, int g = 2, bool stray = false) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z;
  Data d{"seed " + std::to_string(seed), n, 2, g, Vec(n * 2), IVec(n)};
  for (int i = 0; i < n; ++i) {
    const int k = i % g;
    const double w = std::fabs(z(rng));
    d.x[i] = 5.0 * k + 2.0 * w + z(rng);
    d.x[i + n] = -2.0 * k - 1.5 * w + 0.6 * z(rng);
    d.clust[i] = k + 1;
  }
  if (stray) {
    d.clust[0] = 0;
    d.clust[1] = g + 1;
  }
  return d;
}

struct Arrays {
  Vec pro, mu, sigma, delta, tau, ew, ew2, sumtau, sumew2, locsum, skewsum,
      scatsum, lktrace;
  double loglik = -1.0;
  int error = -1;
  Arrays(const Data &d, int itmax)
      : pro(d.g, -1),
        mu(d.p * d.g, -1),
        sigma(d.p * d.p * d.g, -1),
        delta(d.p * d.g, -1),
        tau(d.n * d.g, -1),
        ew(d.n * d.g, -1),
        ew2(d.n * d.g, -1),
        sumtau(d.g, -1),
        sumew2(d.g, -1),
        locsum(d.p * d.g, -1),
        skewsum(d.p * d.g, -1),
        scatsum(d.p * d.p * d.g, -1),
        lktrace(itmax > 0 ? itmax : 1, -1.0) {}
};

}  // namespace snlabelled

#endif
