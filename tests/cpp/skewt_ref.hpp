// skewt_ref.hpp -- the skew-t references the tests share.  First,
// independent computations that never call the library: dense linear
// algebra, the Student t distribution function (incomplete beta by continued
// fraction), the closed-form skew-t and t log-densities, the latent
// conditional expectations by quadrature over the latent weight, and a
// skew-t simulator.  Then the per-observation rendering of the density
// routines the bit-for-bit tests compare with, their models, and the E-step
// of a model as the library computes it.
#ifndef VELKORA_TEST_SKEWT_REF_HPP
#define VELKORA_TEST_SKEWT_REF_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "blas_ref.hpp"
#include "random_spd.hpp"
#include "velkora_core.h"
#include "velkora_skewt.h"

namespace stref {

using Vec = std::vector<double>;

// Lower Cholesky factor of the symmetric p x p matrix a (column-major, upper
// triangle read); returns false when not positive definite.
inline bool chol(const Vec &a, int p, Vec &l) {
  l.assign(static_cast<size_t>(p) * p, 0.0);
  for (int j = 0; j < p; ++j) {
    long double s = a[j + j * p];
    for (int k = 0; k < j; ++k) s -= (long double)l[j + k * p] * l[j + k * p];
    if (!(s > 0)) return false;
    l[j + j * p] = std::sqrt((double)s);
    for (int i = j + 1; i < p; ++i) {
      long double t = a[j + i * p];  // upper triangle: (j, i)
      for (int k = 0; k < j; ++k) t -= (long double)l[i + k * p] * l[j + k * p];
      l[i + j * p] = (double)(t / l[j + j * p]);
    }
  }
  return true;
}

// Solve L z = b (forward substitution).
inline Vec fsolve(const Vec &l, int p, const Vec &b) {
  Vec z(p);
  for (int i = 0; i < p; ++i) {
    long double s = b[i];
    for (int k = 0; k < i; ++k) s -= (long double)l[i + k * p] * z[k];
    z[i] = (double)(s / l[i + i * p]);
  }
  return z;
}

inline double dot(const Vec &a, const Vec &b) {
  long double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (long double)a[i] * b[i];
  return (double)s;
}

inline double logdet_chol(const Vec &l, int p) {
  double s = 0;
  for (int i = 0; i < p; ++i) s += 2.0 * std::log(l[i + i * p]);
  return s;
}

// Continued fraction of the incomplete beta function (modified Lentz).
inline double betacf(double a, double b, double x) {
  const double tiny = 1e-300;
  double qab = a + b, qap = a + 1.0, qam = a - 1.0;
  double c = 1.0, d = 1.0 - qab * x / qap;
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 2000; ++m) {
    int m2 = 2 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d; if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c; if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d; h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d; if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c; if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < 1e-16) break;
  }
  return h;
}

// Regularised incomplete beta I_x(a, b).
inline double ibeta(double a, double b, double x) {
  if (x <= 0) return 0.0;
  if (x >= 1) return 1.0;
  double lbt = std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
               a * std::log(x) + b * std::log1p(-x);
  if (x < (a + 1.0) / (a + b + 2.0)) return std::exp(lbt) * betacf(a, b, x) / a;
  return 1.0 - std::exp(lbt) * betacf(b, a, 1.0 - x) / b;
}

// Lower-tail Student t distribution function.
inline double tcdf(double t, double df) {
  double x = df / (df + t * t);
  double tail = 0.5 * ibeta(0.5 * df, 0.5, x);
  return t > 0 ? 1.0 - tail : tail;
}

inline double logpi() { return std::log(3.14159265358979323846); }

// Multivariate t log-density with scale matrix s.
inline double mvt_logpdf(const double *x, int p, const double *mu, const Vec &s,
                         double nu) {
  Vec l;
  chol(s, p, l);
  Vec r(p);
  for (int j = 0; j < p; ++j) r[j] = x[j] - mu[j];
  Vec z = fsolve(l, p, r);
  double d = dot(z, z);
  return std::lgamma((nu + p) / 2) - std::lgamma(nu / 2) - 0.5 * p * (std::log(nu) + logpi()) -
         0.5 * logdet_chol(l, p) - 0.5 * (nu + p) * std::log1p(d / nu);
}

// Skew-t log-density: 2 t_p(x; mu, Omega, nu) T(A; nu + p), Omega = s + dd^T,
// A = delta^T Omega^-1 r / sqrt(1 - delta^T Omega^-1 delta) sqrt((nu+p)/(nu+d)).
inline double mst_logpdf(const double *x, int p, const double *mu, const Vec &s,
                         const double *delta, double nu) {
  Vec om(s);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) om[a + b * p] += delta[a] * delta[b];
  Vec l;
  chol(om, p, l);
  Vec r(p), dl(delta, delta + p);
  for (int j = 0; j < p; ++j) r[j] = x[j] - mu[j];
  Vec z = fsolve(l, p, r), u = fsolve(l, p, dl);
  double d = dot(z, z), e = dot(u, z), dod = dot(u, u);
  double A = e / std::sqrt(1.0 - dod) * std::sqrt((nu + p) / (nu + d));
  return std::log(2.0) + mvt_logpdf(x, p, mu, om, nu) + std::log(tcdf(A, nu + p));
}

// Skew-t log-density from the two matrices as a repairing factorisation
// leaves them: sf enters a = delta^T sf^-1 delta, sw the scale matrix
// Omega = sw + delta delta^T; A = e sqrt((a+1)(p+nu)/(nu+d)).
inline double mst_logpdf_repaired(const double *x, int p, const double *mu,
                                  const Vec &sf, const Vec &sw,
                                  const double *delta, double nu) {
  Vec om(sw);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) om[a + b * p] += delta[a] * delta[b];
  Vec lo, ls;
  chol(om, p, lo);
  chol(sf, p, ls);
  Vec r(p), dl(delta, delta + p);
  for (int j = 0; j < p; ++j) r[j] = x[j] - mu[j];
  Vec z = fsolve(lo, p, r), u = fsolve(lo, p, dl), w = fsolve(ls, p, dl);
  double d = dot(z, z), e = dot(u, z), a = dot(w, w);
  double A = e * std::sqrt((a + 1) * (p + nu) / (nu + d));
  return std::log(2.0) + mvt_logpdf(x, p, mu, om, nu) + std::log(tcdf(A, nu + p));
}

// Conditional expectations given x, under
//   x | u, w ~ N(mu + delta u, s / w), u | w ~ N+(0, 1/w), w ~ Gamma(nu/2, nu/2),
// by quadrature over w (u integrated in closed form): given x and w, u is
// N(q, lambda^2 / w) truncated to u > 0, with q = delta^T Omega^-1 r and
// lambda^2 = 1 - delta^T Omega^-1 delta; the posterior of w is proportional
// to w^((nu+p)/2 - 1) exp(-w (nu+d)/2) Phi(sqrt(w) q / lambda).
struct Moments {
  double ew, ewu, ewu2, eu;
};
inline Moments latent_moments(const double *x, int p, const double *mu,
                              const Vec &s, const double *delta, double nu) {
  Vec om(s);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) om[a + b * p] += delta[a] * delta[b];
  Vec l;
  chol(om, p, l);
  Vec r(p), dl(delta, delta + p);
  for (int j = 0; j < p; ++j) r[j] = x[j] - mu[j];
  Vec z = fsolve(l, p, r), u = fsolve(l, p, dl);
  const double d = dot(z, z), q = dot(u, z), lam = std::sqrt(1.0 - dot(u, u));
  const double alpha = 0.5 * (nu + p), beta = 0.5 * (nu + d);
  // w = v / beta, v = t^2: weight t^(2 alpha - 1) exp(-t^2), scaled at the mode.
  const double tmax = std::sqrt(alpha + 60.0 * std::sqrt(alpha) + 200.0);
  const int m = 40000;
  const double hstep = tmax / m;
  const double lmode = (alpha - 0.5) * std::log(std::max(alpha - 0.5, 1e-3)) - (alpha - 0.5);
  long double i0 = 0, i1 = 0, iu = 0, iu2 = 0, ie = 0;
  for (int k = 1; k <= m; ++k) {
    const double t = k * hstep;
    const double v = t * t, w = v / beta;
    const double base = std::exp((2 * alpha - 1) * std::log(t) - v - lmode);
    const double c = std::sqrt(w) * q / lam;
    const double Phi = 0.5 * std::erfc(-c / std::sqrt(2.0));
    const double phi = std::exp(-0.5 * c * c) / std::sqrt(2 * 3.14159265358979323846);
    const double wt = (k == m) ? 1.0 : (k % 2 ? 4.0 : 2.0);
    i0 += wt * base * Phi;
    i1 += wt * base * w * Phi;
    iu += wt * base * (w * q * Phi + lam * std::sqrt(w) * phi);
    iu2 += wt * base * (w * q * q * Phi + lam * lam * Phi + q * lam * std::sqrt(w) * phi);
    ie += wt * base * (q * Phi + lam / std::sqrt(w) * phi);
  }
  return {double(i1 / i0), double(iu / i0), double(iu2 / i0), double(ie / i0)};
}

// n draws (rows of an n x p column-major matrix appended at column offsets)
// from the skew-t: x = mu + (delta |u0| + L z) / sqrt(w).
inline void rmst(std::mt19937_64 &rng, int n, int p, const double *mu,
                 const Vec &s, const double *delta, double nu, double *x,
                 int ldx) {
  Vec l;
  chol(s, p, l);
  std::normal_distribution<double> nd(0.0, 1.0);
  std::gamma_distribution<double> gd(nu / 2, 2.0 / nu);
  Vec zz(p);
  for (int i = 0; i < n; ++i) {
    const double w = gd(rng), u0 = std::fabs(nd(rng));
    for (int j = 0; j < p; ++j) zz[j] = nd(rng);
    for (int a = 0; a < p; ++a) {
      double v = delta[a] * u0;
      for (int b = 0; b <= a; ++b) v += l[a + b * p] * zz[b];
      x[i + a * ldx] = mu[a] + v / std::sqrt(w);
    }
  }
}


// ---- the routines' own arithmetic, one observation at a time ---------------
// Unlike the closed forms above, these render the algorithms as the routines
// document them -- reference-BLAS loops (blas_ref.hpp), the library's own
// factorisation and special functions, every order of operations -- so that
// the library must agree with them bit for bit.

constexpr double kLogPi = 1.1447298858494002;
constexpr double kRep = 9.999999747378752e-05;
constexpr double kKappa = 0.39894228040143;

// The per-observation terms of the density routines (n x g each).
struct Terms {
  Vec ld, ew, dt, ewu, ewu2, el;
};

// denmst2_ (latent false) or denmst3_ (latent true) one observation at a
// time, flag the dofflag of each component; returns the status the density
// writes (0, 11 or 22).
inline int density(int n, int p, int g, const double *x, const double *mu,
                   const double *sigma, const double *dof, const double *delta,
                   const int *flag, Terms &o, bool latent) {
  const std::size_t ng = static_cast<std::size_t>(n) * g, pp = static_cast<std::size_t>(p) * p;
  o = Terms{Vec(ng), Vec(ng), Vec(ng), Vec(ng), Vec(ng), Vec(ng)};
  Vec S(pp), Om(pp), Fs(pp), Fo(pp), dc(p), u(p), w(p), r(p), z(p), y(p);
  std::vector<int> rep(p);
  auto lg = [](double v) { return mygammln_(&v); };
  auto pt = [](double a, double df) { return mvphit_(&a, &df); };
  auto dg = [](double v) { return mydigamma_(&v); };
  for (int k = 0; k < g; ++k) {
    const double *sk = &sigma[k * pp], *del = &delta[static_cast<std::size_t>(k) * p],
                 *muk = &mu[static_cast<std::size_t>(k) * p];
    const double nu = dof[k];
    for (int b = 0; b < p; ++b)
      for (int a = 0; a <= b; ++a) S[a + b * p] = sk[a + b * p];
    double det = 0;
    int info = 0, nrep = 0;
    inverse3_(S.data(), Fs.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 11;
    for (int t = 0; t < nrep; ++t) {
      const int v = rep[t];
      for (int j = 0; j < p; ++j) S[v + j * p] = S[j + v * p] = 0.0;
      S[v + v * p] = kRep;
    }
    for (int b = 0; b < p; ++b)
      for (int a = 0; a <= b; ++a) Om[a + b * p] = S[a + b * p] + del[a] * del[b];
    inverse3_(Om.data(), Fo.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 22;
    const double pd = p;
    const double ck = lg((pd + nu) * 0.5) - ((std::log(nu) + kLogPi) * pd) * 0.5 -
                      lg(nu * 0.5) - std::log(det) * 0.5;
    blasref::copy(p, del, 1, dc.data());
    blasref::gemv(p, Fo.data(), dc.data(), u.data());
    blasref::gemv(p, Fs.data(), dc.data(), w.data());
    const double a = blasref::dot(p, w.data(), w.data());
    for (int i = 0; i < n; ++i) {
      const std::size_t at = i + static_cast<std::size_t>(k) * n;
      blasref::copy(p, &x[i], n, r.data());
      blasref::axpy(p, -1.0, muk, r.data());
      blasref::gemv(p, Fo.data(), r.data(), z.data());
      const double d = blasref::dot(p, z.data(), z.data());
      const double e = blasref::dot(p, u.data(), z.data());
      const double A = e * std::sqrt(((a + 1.0) * (pd + nu)) / (nu + d));
      const double T = pt(A, pd + nu);
      o.ld[at] = (std::log(T + T) - (std::log(d / nu + 1.0) * (pd + nu)) * 0.5) + ck;
      blasref::gemv(p, Fs.data(), r.data(), y.data());
      const double s = blasref::dot(p, y.data(), y.data());
      const double h = blasref::dot(p, w.data(), y.data());
      const double A2 = std::sqrt(2.0 / (pd + nu) + 1.0) * A;
      o.ew[at] = o.ewu[at] = o.ewu2[at] = o.el[at] = 0.0;
      if (std::exp(o.ld[at]) > 0) {
        const double T2 = pt(A2, pd + nu + 2.0);
        o.ew[at] = ((T2 * (pd + nu)) / (d + nu)) / T;
        const double P = std::pow((d + nu) / (nu + s), (pd + nu) * 0.5);
        const double G1 = std::exp(lg(((pd + nu) + 1.0) * 0.5) - lg((pd + nu) * 0.5));
        double Z;
        if (!latent) {
          Z = ((G1 * (P / std::sqrt((nu + s) * 0.5))) / T) * kKappa;
          o.ewu[at] = (o.ew[at] * h) / (a + 1) + Z / std::sqrt(a + 1);
        } else {
          Z = (G1 * ((P / T) * kKappa)) / std::sqrt((nu + s) * 0.5);
          o.ewu[at] = (h / (a + 1)) * o.ew[at] + Z / std::sqrt(a + 1);
        }
        o.ewu2[at] = ((h / (a + 1)) * (h / (a + 1))) * o.ew[at] + 1.0 / (a + 1) +
                     ((Z * h) / (a + 1)) / std::sqrt(a + 1);
        if (latent) {
          const double G2 = std::exp(lg(((pd + nu) - 1.0) * 0.5) - lg((pd + nu) * 0.5));
          o.el[at] = ((((P / T) * kKappa) * G2) * std::sqrt((s + nu) * 0.5)) /
                         std::sqrt(a + 1) + h / (a + 1);
        }
      }
      o.dt[at] = 0.0;
      if (flag[k] != 3)
        o.dt[at] = dg((pd + nu) * 0.5) + (-std::log((d + nu) * 0.5) - (pd + nu) / (d + nu));
    }
  }
  return 0;
}

// ---- models of the bit-for-bit tests --------------------------------------
// Several blocks of observations, repaired variables, underflowing
// densities, dofflag 3, no skewness and non-finite data (the last model;
// finite_models() drops it).

struct Model {
  std::string name;
  int n, p, g;
  Vec x, mu, sigma, dof, delta;
  std::vector<int> flag;
};

inline int density(const Model &m, Terms &o, bool latent) {
  return density(m.n, m.p, m.g, m.x.data(), m.mu.data(), m.sigma.data(), m.dof.data(),
                 m.delta.data(), m.flag.data(), o, latent);
}

inline Model random_model(const std::string &name, unsigned seed, int n, int p, int g,
                   double dscale) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud(2.5, 30.0);
  Model m{name, n, p, g, Vec(n * p), Vec(p * g), Vec(p * p * g), Vec(g),
          Vec(p * g), std::vector<int>(g, 1)};
  for (double &v : m.x) v = 2.0 * nd(rng);
  for (double &v : m.mu) v = nd(rng);
  for (double &v : m.delta) v = dscale * nd(rng);
  for (int k = 0; k < g; ++k) {
    Vec s = vktest::random_spd(rng, p, 0.5 + k, 0.3);
    std::copy(s.begin(), s.end(), m.sigma.begin() + k * p * p);
    m.dof[k] = ud(rng);
  }
  for (int k = 0; k < g; ++k)
    for (int c = 0; c < p; ++c)
      for (int r = c + 1; r < p; ++r) m.sigma[r + c * p + k * p * p] = -1e30;
  return m;
}

inline std::vector<Model> models() {
  std::vector<Model> v;
  v.push_back(random_model("p3g2", 21, 300, 3, 2, 1.0));
  v.push_back(random_model("p1g3", 22, 40, 1, 3, 2.0));
  {
    Model m = random_model("p4g2 far skew, dofflag 3", 23, 260, 4, 2, 8.0);
    m.flag[1] = 3;
    m.dof[0] = 1.5;
    // An observation so far out that its density underflows to 0.
    for (int j = 0; j < 4; ++j) m.x[7 + j * m.n] = -1e100;
    v.push_back(m);
  }
  v.push_back(random_model("p2g2 no skew", 24, 30, 2, 2, 0.0));
  {
    Model m = random_model("p3 repaired variable", 25, 50, 3, 2, 1.0);
    for (int j = 0; j < 3; ++j) m.sigma[2 + j * 3] = m.sigma[j + 2 * 3] = 0.0;
    v.push_back(m);
  }
  {
    Model m = random_model("p1 tiny variance", 26, 20, 1, 2, 0.5);
    m.sigma[0] = 1e-9;
    v.push_back(m);
  }
  {
    // Non-finite data: a NaN and an infinite observation, computed term for
    // term like the rest.
    Model m = random_model("p3g2 non-finite data", 27, 270, 3, 2, 1.0);
    m.x[0] = std::numeric_limits<double>::quiet_NaN();
    m.x[1 + m.n] = std::numeric_limits<double>::infinity();
    m.x[260 + 2 * m.n] = -std::numeric_limits<double>::infinity();
    v.push_back(m);
  }
  return v;
}

inline std::vector<Model> finite_models() {
  std::vector<Model> v = models();
  v.pop_back();
  return v;
}

// The E-step of a model as the library computes it.
struct Stepped {
  Vec tau, ew, dt, ewu, ewu2, sumtau, sumew, sumewu2, dofconst, pro;
  double loglik;
};

inline Stepped estep(Model m) {
  const int ng = m.n * m.g, g = m.g;
  Stepped s{Vec(ng), Vec(ng), Vec(ng), Vec(ng), Vec(ng), Vec(g), Vec(g),
            Vec(g), Vec(g), Vec(g, 1.0 / g), 0};
  int err = -1;
  estepmst_(m.x.data(), &m.n, &m.p, &m.g, s.pro.data(), m.mu.data(),
            m.sigma.data(), m.dof.data(), m.delta.data(), s.tau.data(),
            s.ew.data(), s.dt.data(), s.ewu.data(), s.ewu2.data(),
            s.sumtau.data(), s.sumew.data(), s.sumewu2.data(),
            s.dofconst.data(), &s.loglik, &err, m.flag.data());
  EXPECT_EQ(0, err) << m.name;
  return s;
}

// Scatter and location sums of component k over the observations, as the
// M-step and the classification sums accumulate them.
inline double scat(const Model &m, const Stepped &s, int k, int a, int b) {
  const int n = m.n, p = m.p;
  const double da = m.delta[a + k * p], db = m.delta[b + k * p];
  double S = 0.0;
  for (int i = 0; i < n; ++i) {
    const int at = i + k * n;
    const double ra = m.x[i + a * n] - m.mu[a + k * p];
    const double rb = m.x[i + b * n] - m.mu[b + k * p];
    S = S + ((ra * rb) * s.ew[at] - (rb * da) * s.ewu[at] - (ra * db) * s.ewu[at] +
             s.ewu2[at] * (da * db)) * s.tau[at];
  }
  return S;
}

inline void loc(const Model &m, const Stepped &s, int k, int j, double &M, double &D) {
  const int n = m.n, p = m.p;
  M = 0.0;
  D = 0.0;
  for (int i = 0; i < n; ++i) {
    const int at = i + k * n;
    const double x = m.x[i + j * n];
    M = M + (s.ew[at] * x - m.delta[j + k * p] * s.ewu[at]) * s.tau[at];
    D = D + (x - m.mu[j + k * p]) * (s.tau[at] * s.ewu[at]);
  }
}

}  // namespace stref

#endif
