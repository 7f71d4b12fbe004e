// Independent oracles and data for the t-family tests: closed-form
// densities in long double, a digamma series, seeded t-mixture samples.
#ifndef VELKORA_T_HELPERS_TEST_HPP
#define VELKORA_T_HELPERS_TEST_HPP

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "random_spd.hpp"

namespace tt {

using Vec = std::vector<double>;

// Cholesky S = L L' of a symmetric positive definite p x p matrix
// (column-major, full), in long double.  Returns false when not SPD.
inline bool chol(int p, const double *s, std::vector<long double> &l) {
  l.assign(static_cast<size_t>(p) * p, 0.0L);
  for (int j = 0; j < p; ++j) {
    long double d = s[j + j * p];
    for (int k = 0; k < j; ++k) d -= l[j + k * p] * l[j + k * p];
    if (!(d > 0)) return false;
    l[j + j * p] = std::sqrt(d);
    for (int i = j + 1; i < p; ++i) {
      long double v = s[i + j * p];
      for (int k = 0; k < j; ++k) v -= l[i + k * p] * l[j + k * p];
      l[i + j * p] = v / l[j + j * p];
    }
  }
  return true;
}

// log det S and the squared Mahalanobis distance of d.
inline void logdet_mahal(int p, const double *s, const long double *d,
                         long double &logdet, long double &mahal) {
  std::vector<long double> l;
  chol(p, s, l);
  logdet = 0;
  for (int j = 0; j < p; ++j) logdet += 2 * std::log(l[j + j * p]);
  std::vector<long double> y(p);
  mahal = 0;
  for (int i = 0; i < p; ++i) {
    long double v = d[i];
    for (int k = 0; k < i; ++k) v -= l[i + k * p] * y[k];
    y[i] = v / l[i + i * p];
    mahal += y[i] * y[i];
  }
}

// Closed-form multivariate t log-density log t_nu(x; mu, S), and the normal
// one, with x a row of an n-row matrix.
struct Dens {
  long double logt, lognorm, mahal;
};
inline Dens dens(int n, int p, const double *x, int i, const double *mu,
                 const double *s, double nu) {
  std::vector<long double> d(p);
  for (int j = 0; j < p; ++j) d[j] = (long double)x[i + j * n] - mu[j];
  long double ld, m;
  logdet_mahal(p, s, d.data(), ld, m);
  const long double pi = 3.141592653589793238462643383279502884L;
  Dens r;
  r.mahal = m;
  r.logt = std::lgamma((nu + p) / 2.0L) - std::lgamma(nu / 2.0L) -
           p / 2.0L * std::log(nu * pi) - ld / 2 -
           (nu + p) / 2.0L * std::log1p(m / nu);
  r.lognorm = -p / 2.0L * std::log(2 * pi) - ld / 2 - m / 2;
  return r;
}

// Digamma by recurrence to x >= 12 and the asymptotic series.
inline long double digamma(long double x) {
  long double r = 0;
  while (x < 12) {
    r -= 1 / x;
    x += 1;
  }
  const long double f = 1 / (x * x);
  r += std::log(x) - 0.5L / x -
       f * (1.0L / 12 - f * (1.0L / 120 - f * (1.0L / 252 - f * (1.0L / 240 - f / 132))));
  return r;
}

// Random SPD matrix (column-major, full) with entries of order `scale`.
// n draws from a g-component t mixture (x column-major n x p, labels 1..g).
struct Sample {
  Vec x;
  std::vector<int> label;
};
inline Sample rmixt(int n, int p, const Vec &pro, const Vec &mu,
                    const Vec &sigma, const Vec &dof, std::mt19937 &rng) {
  const int g = static_cast<int>(pro.size());
  std::discrete_distribution<int> pick(pro.begin(), pro.end());
  std::normal_distribution<double> z(0.0, 1.0);
  Sample s;
  s.x.assign(static_cast<size_t>(n) * p, 0.0);
  s.label.assign(n, 0);
  std::vector<std::vector<long double>> l(g);
  for (int k = 0; k < g; ++k) chol(p, sigma.data() + k * p * p, l[k]);
  std::vector<double> e(p);
  for (int i = 0; i < n; ++i) {
    const int k = pick(rng);
    s.label[i] = k + 1;
    std::gamma_distribution<double> w(dof[k] / 2, 2 / dof[k]);
    const double sc = 1 / std::sqrt(w(rng));
    for (auto &v : e) v = z(rng);
    for (int r = 0; r < p; ++r) {
      long double v = 0;
      for (int c = 0; c <= r; ++c) v += l[k][r + c * p] * e[c];
      s.x[i + r * n] = mu[r + k * p] + sc * (double)v;
    }
  }
  return s;
}

}  // namespace tt

#endif
