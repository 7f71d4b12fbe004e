// random_spd.hpp -- the random scale matrices of the test models:
// scale * (A A^T / p + ridge I) for a p x p matrix A of standard normal
// draws (column-major, drawn column by column from rng), symmetric positive
// definite, both triangles filled.
#ifndef VELKORA_TEST_RANDOM_SPD_HPP
#define VELKORA_TEST_RANDOM_SPD_HPP

#include <cstddef>
#include <random>
#include <vector>

namespace vktest {

template <class Rng>
std::vector<double> random_spd(Rng &rng, int p, double scale, double ridge) {
  std::normal_distribution<double> nd(0.0, 1.0);
  const std::size_t pp = static_cast<std::size_t>(p) * p;
  std::vector<double> a(pp), s(pp, 0.0);
  for (double &v : a) v = nd(rng);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      double t = 0;
      for (int k = 0; k < p; ++k) t += a[i + k * p] * a[j + k * p];
      s[i + j * p] = scale * (t / p + (i == j ? ridge : 0.0));
    }
  return s;
}

}  // namespace vktest

#endif
