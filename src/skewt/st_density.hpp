// st_density.hpp -- the skew-t density evaluation shared by denmst_,
// denmst2_ and denmst3_.
//
// Per component: the shared skew factorisation (skew.hpp: Sigma_k repaired
// as its factorisation did, Omega_k = S + delta delta^T, u = Fo delta), then
// the constant and w = Fs delta.  Per observation: the distances and
// projections under Omega_k (skew.hpp) and under Sigma_k come from block
// kernels (bit for bit the reference-BLAS sequence dcopy, daxpy, dgemv 'N',
// ddot of one observation), then the scalar formulas, whose orders of
// operations are part of the contract (beyond a million degrees of freedom,
// the stable forms of tlimit.hpp).
#ifndef VELKORA_SKEWT_DENSITY_HPP
#define VELKORA_SKEWT_DENSITY_HPP

#include <cmath>

#include "blas.hpp"
#include "frame.hpp"
#include "kernels.hpp"
#include "skew.hpp"
#include "special.hpp"
#include "tlimit.hpp"

namespace vk::skewt {

constexpr double kLogPi = 1.1447298858494002;
// Fixed constant of the latent moments, slightly below 1/sqrt(2 pi).
constexpr double kKappa = 0.39894228040143;

// Which outputs a density call produces.
enum class Mode { Density, Moments, MomentsLatent };

// Scratch of one call, sized by p alone (plus the observation blocks): the
// shared skew scratch, w = Fs delta, and for a block Fs r and its two
// per-observation sums.
struct Scratch {
  skew::Scratch f;
  Buffer<double> w;     // Fs delta
  Buffer<double> y;     // Fs r for a block (kBlock x p)
  Buffer<double> s, h;  // |Fs r|^2 and w' Fs r of a block
  explicit Scratch(idx p)
      : f(p), w(p), y(kern::kBlock * p), s(kern::kBlock), h(kern::kBlock) {}
};

struct Component {
  double ck = 0.0;  // log-density constant
  double a = 0.0;   // delta^T Sigma^-1 delta
};

// Factorisations, repair, constant and skewness images of one component.
// Returns 0, 11 (Sigma_k) or 22 (Omega_k).
inline int prepare(int p, const double *sig, const double *del, double nu,
                   Scratch &wk, Component &c) {
  double detO = 0.0;
  const int st = skew::factorise(p, sig, del, wk.f, &detO);
  if (st != 0) return st;

  const double pd = static_cast<double>(p);
  if (tlimit::huge(nu))
    c.ck = tlimit::log_const(p, nu) - std::log(detO) * 0.5;
  else
    c.ck = special::gammln((pd + nu) * 0.5) - ((std::log(nu) + kLogPi) * pd) * 0.5 -
           special::gammln(nu * 0.5) - std::log(detO) * 0.5;

  blas::gemv_n(p, p, 1.0, wk.f.Fs, p, wk.f.dk, 1, 0.0, wk.w.data(), 1);
  c.a = blas::dot(p, wk.w.data(), 1, wk.w.data(), 1);
  return 0;
}

// y(b, r) = sum_j f(r, j) * dev(b, j), accumulated column by column as
// dgemv 'N' with beta 0 does.
inline void apply_block(idx p, idx nb, const double *f, const double *dev,
                        double *y) {
  for (idx r = 0; r < p; ++r)
    for (idx b = 0; b < nb; ++b) y[r * kern::kBlock + b] = 0.0;
  for (idx j = 0; j < p; ++j) {
    const double *dj = dev + j * kern::kBlock;
    for (idx r = 0; r < p; ++r) {
      const double a = f[r + j * p];
      double *yr = y + r * kern::kBlock;
      for (idx b = 0; b < nb; ++b) yr[b] = yr[b] + dj[b] * a;
    }
  }
}

// Output columns of one component (null where the mode has no such output).
struct Columns {
  double *logden, *eweight, *dofterm, *eweightu, *eweightu2, *elatent;
  bool dof_on;
};

// Observations of one component, after prepare().
template <Mode M>
inline void observations(idx n, int p, const double *x, const double *mu,
                         double nu, const Component &c, Scratch &wk,
                         const Columns &out) {
  const idx pp = ext(p);
  const double pd = static_cast<double>(p);
  const double pn = pd + nu;
  const double a1 = c.a + 1.0;
  double g1 = 0.0, g2 = 0.0, psi0 = 0.0;
  if (M != Mode::Density) {
    g1 = std::exp(special::gammln((pn + 1.0) * 0.5) - special::gammln(pn * 0.5));
    if (M == Mode::MomentsLatent)
      g2 = std::exp(special::gammln((pn - 1.0) * 0.5) - special::gammln(pn * 0.5));
    if (out.dof_on) psi0 = special::digamma(pn * 0.5);
  }
  for (idx i0 = 0; i0 < n; i0 += kern::kBlock) {
    const idx nb = n - i0 < kern::kBlock ? n - i0 : kern::kBlock;
    skew::project(n, pp, x, i0, nb, mu, wk.f);
    if (M != Mode::Density) {
      apply_block(pp, nb, wk.f.Fs, wk.f.ms.dev, wk.y.data());
      kern::sumsq_block(pp, nb, wk.y.data(), wk.s.data());
      kern::dot_block(pp, nb, wk.w.data(), wk.y.data(), wk.h.data());
    }
    for (idx b = 0; b < nb; ++b) {
      const idx i = i0 + b;
      const double d = wk.f.d[b], e = wk.f.e[b];
      const bool big = tlimit::huge(nu);
      const double A = big ? e * std::sqrt(a1 * tlimit::ratio(d, pd, nu))
                           : e * std::sqrt((a1 * pn) / (nu + d));
      const double T = special::phit(A, pn);
      const double ld = big ? (std::log(T + T) - tlimit::log_kernel(d, pd, nu)) + c.ck
                            : (std::log(T + T) - (std::log(d / nu + 1.0) * pn) * 0.5) + c.ck;
      out.logden[i] = ld;
      if (M == Mode::Density) continue;

      const double s = wk.s[b], h = wk.h[b];
      const double A2 = std::sqrt(2.0 / pn + 1.0) * A;
      double ew = 0.0, ewu = 0.0, ewu2 = 0.0, el = 0.0;
      if (std::exp(ld) > 0) {
        const double T2 = special::phit(A2, pn + 2.0);
        ew = ((T2 * pn) / (d + nu)) / T;
        const double P = std::pow((d + nu) / (nu + s), pn * 0.5);
        double Z;
        if (M == Mode::Moments) {
          Z = ((g1 * (P / std::sqrt((nu + s) * 0.5))) / T) * kKappa;
          ewu = (ew * h) / a1 + Z / std::sqrt(a1);
        } else {
          Z = (g1 * ((P / T) * kKappa)) / std::sqrt((nu + s) * 0.5);
          ewu = (h / a1) * ew + Z / std::sqrt(a1);
        }
        ewu2 = ((h / a1) * (h / a1)) * ew + 1.0 / a1 + ((Z * h) / a1) / std::sqrt(a1);
        if (M == Mode::MomentsLatent)
          el = ((((P / T) * kKappa) * g2) * std::sqrt((s + nu) * 0.5)) / std::sqrt(a1) + h / a1;
      }
      out.eweight[i] = ew;
      out.eweightu[i] = ewu;
      out.eweightu2[i] = ewu2;
      if (M == Mode::MomentsLatent) out.elatent[i] = el;
      double dt = 0.0;
      if (out.dof_on) dt = psi0 + (-std::log((d + nu) * 0.5) - pn / (d + nu));
      out.dofterm[i] = dt;
    }
  }
}

// The whole evaluation over components 1..g; returns 0, 11 or 22.  Arrays
// that the mode does not produce may be null, as may dofflag for Density.
template <Mode M>
inline int evaluate(const double *x, int n, int p, int g, const double *mu,
                    const double *sigma, const double *dof, const double *delta,
                    double *logden, double *eweight, double *dofterm,
                    double *eweightu, double *eweightu2, double *elatent,
                    const int *dofflag) {
  const idx nn = ext(n), pp = ext(p), gg = ext(g);
  Scratch wk(pp);
  if (gg == 0) return 0;
  for (idx k = 0; k < gg; ++k) {
    Component c;
    const double nu = dof[k];
    const int st = prepare(p, sigma + k * pp * pp, delta + k * pp, nu, wk, c);
    if (st != 0) return st;
    const idx off = k * nn;
    Columns out{logden + off,
                eweight ? eweight + off : nullptr,
                dofterm ? dofterm + off : nullptr,
                eweightu ? eweightu + off : nullptr,
                eweightu2 ? eweightu2 + off : nullptr,
                elatent ? elatent + off : nullptr,
                dofflag ? dofflag[k] != 3 : false};
    observations<M>(nn, p, x, mu + k * pp, nu, c, wk, out);
  }
  return 0;
}

}  // namespace vk::skewt

#endif
