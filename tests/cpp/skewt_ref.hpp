// skewt_ref.hpp -- independent reference computations for the skew-t tests:
// dense linear algebra, the Student t distribution function (incomplete beta
// by continued fraction), the closed-form skew-t and t log-densities, the
// latent conditional expectations by quadrature over the latent weight, and
// a skew-t simulator.  Nothing here calls the library.
#ifndef VELKORA_TEST_SKEWT_REF_HPP
#define VELKORA_TEST_SKEWT_REF_HPP

#include <cmath>
#include <random>
#include <vector>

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

}  // namespace stref

#endif
