// skewt_fixtures.hpp -- skew-t test models: parameter sets with data, drawn
// from seeded generators, shared by the skew-t test files.
#ifndef VELKORA_TEST_SKEWT_FIXTURES_HPP
#define VELKORA_TEST_SKEWT_FIXTURES_HPP

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "random_spd.hpp"
#include "skewt_ref.hpp"

namespace stfix {

using stref::Vec;

struct Model {
  std::string name;
  int n, p, g;
  Vec x, mu, sigma, dof, delta;
};

// Parameters at random (dof in [2.5, 30]); data spread around them.
inline Model random_model(const std::string &name, unsigned seed, int n, int p,
                          int g, double dscale) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud(2.5, 30.0);
  Model m{name, n, p, g, Vec(n * p), Vec(p * g), Vec(p * p * g), Vec(g), Vec(p * g)};
  for (double &v : m.x) v = 2.0 * nd(rng);
  for (double &v : m.mu) v = nd(rng);
  for (double &v : m.delta) v = dscale * nd(rng);
  for (int k = 0; k < g; ++k) {
    Vec s = vktest::random_spd(rng, p, 0.5 + k, 0.5);
    std::copy(s.begin(), s.end(), m.sigma.begin() + k * p * p);
    m.dof[k] = ud(rng);
  }
  return m;
}

inline Vec slice(const Vec &s, int p, int k) {
  return Vec(s.begin() + k * p * p, s.begin() + (k + 1) * p * p);
}

inline Vec row(const Model &m, int i) {
  Vec r(m.p);
  for (int j = 0; j < m.p; ++j) r[j] = m.x[i + j * m.n];
  return r;
}

// Anchor and seeded random parameter sets for the density routines.
inline std::vector<Model> density_cases() {
  std::vector<Model> cs;
  cs.push_back(Model{"p1-anchor", 3, 1, 1, {-1.0, 0.3, 2.5}, {0.2}, {1.5}, {4.0}, {1.2}});
  cs.push_back(random_model("p2-g2", 11, 40, 2, 2, 1.0));
  cs.push_back(random_model("p3-g3-strong-skew", 12, 30, 3, 3, 3.0));
  cs.push_back(random_model("p4-blocks", 13, 600, 4, 2, 0.7));  // > one block
  cs.push_back(random_model("p6-g1", 14, 25, 6, 1, 1.5));
  return cs;
}

// Data simulated from a g-component skew-t mixture with these parameters;
// labels (1-based) in lab.
inline Model simulate(const std::string &name, unsigned seed, int n, int p, int g,
                      const Vec &pro, const Vec &mu, const Vec &sigma,
                      const Vec &dof, const Vec &delta, std::vector<int> &lab) {
  std::mt19937_64 rng(seed);
  Model m{name, n, p, g, Vec(n * p), mu, sigma, dof, delta};
  std::discrete_distribution<int> dd(pro.begin(), pro.end());
  lab.assign(n, 0);
  for (int i = 0; i < n; ++i) lab[i] = dd(rng) + 1;
  for (int i = 0; i < n; ++i) {
    const int k = lab[i] - 1;
    Vec s = slice(sigma, p, k);
    stref::rmst(rng, 1, p, &mu[k * p], s, &delta[k * p], dof[k], &m.x[i], n);
  }
  return m;
}

}  // namespace stfix

#endif
