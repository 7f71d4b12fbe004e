// bench_problem.hpp -- a simulated mixture problem and the family routines
// looked up by name, so that the benchmarks build whatever families the
// library currently exports (a missing routine registers no benchmark).
#ifndef VELKORA_BENCH_PROBLEM_HPP
#define VELKORA_BENCH_PROBLEM_HPP

#include <dlfcn.h>

#include <random>
#include <vector>

namespace vkb {

using Vec = std::vector<double>;

// n observations on p variables from g well-separated components, and
// starting values close to the truth (as a start from a partition gives).
struct Problem {
  int n, p, g;
  Vec x, pro, mu, sigma, dof, delta;
  Problem(int n_, int p_, int g_) : n(n_), p(p_), g(g_) {
    std::mt19937_64 rng(20261220);
    std::normal_distribution<double> z;
    x.resize(size_t(n) * p);
    pro.assign(g, 1.0 / g);
    mu.resize(size_t(p) * g);
    sigma.assign(size_t(p) * p * g, 0.0);
    dof.assign(g, 10.0);
    delta.resize(size_t(p) * g);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) {
        mu[j + size_t(k) * p] = 4.0 * ((j + k) % 3 == 0) + 0.5 * k;
        delta[j + size_t(k) * p] = 0.5 * ((j + k) % 2 ? 1.0 : -1.0);
        for (int r = 0; r < p; ++r)
          sigma[r + size_t(j) * p + size_t(k) * p * p] = r == j ? 1.2 : 0.15;
      }
    for (int i = 0; i < n; ++i) {
      const int k = i % g;
      const double w = std::abs(z(rng));
      for (int j = 0; j < p; ++j)
        x[i + size_t(j) * n] = mu[j + size_t(k) * p] + z(rng) + 0.3 * w;
    }
  }
};

template <class F>
F lookup(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Argument types in order (D double*, I int*), as the headers declare them.
using emmvn_t = void (*)(double *, int *, int *, int *, int *, double *, double *, double *, double *, double *, double *, double *, int *, int *, double *);
using emmvt_t = void (*)(double *, int *, int *, int *, int *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, int *, int *, double *);
using emmsn_t = void (*)(double *, int *, int *, int *, int *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, int *, int *, double *);
using emmst_t = void (*)(double *, int *, int *, int *, int *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, double *, int *, int *, double *);
using denmvn_t = void (*)(double *, int *, int *, int *, double *, double *, double *, int *);
using denmvt2_t = void (*)(double *, int *, int *, int *, double *, double *, double *, double *, double *, int *);
using denmsn2_t = void (*)(double *, int *, int *, int *, double *, double *, double *, double *, double *, double *, int *);
using denmst2_t = void (*)(double *, int *, int *, int *, double *, double *, double *, double *, double *, double *, double *, double *, double *, int *, int *);

enum Family { kNormal = 1, kT = 2, kSkewNormal = 3, kSkewT = 4 };
const char *family_name(int f);

// True when the library exports the family's driver (and so its steps).
bool has_family(int family);

// Per-observation work arrays of a fit, sized once.
struct Fit {
  Problem &P;
  Vec pro, mu, sigma, dof, delta, tau, w1, w2, w3, w4, s1, s2, s3, s4, trace;
  double loglik = 0.0;
  int error = 0;
  explicit Fit(Problem &P_);
  void reset();  // back to the starting values
  // itmax iterations of the family's driver (epsilon 0: never converges).
  void run(int family, int covtype, int itmax);
};

// One density evaluation of the family (the routine its E-step uses).
void density(int family, Fit &f);

}  // namespace vkb

#endif
