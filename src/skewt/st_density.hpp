// st_density.hpp -- the skew-t density evaluation shared by denmst_,
// denmst2_ and denmst3_.
//
// Per component: factorise Sigma_k, repair the working copy as the
// factorisation did, factorise Omega_k = Sigma_k + delta delta^T, and form
// the constant and the skewness images.  Per observation: the distances and
// projections come from block kernels (bit for bit the reference-BLAS
// sequence dcopy, daxpy, dgemv 'N', ddot of one observation), then the
// scalar formulas, whose orders of operations are part of the contract
// (beyond a million degrees of freedom, the stable forms of tlimit.hpp).
#ifndef VELKORA_SKEWT_DENSITY_HPP
#define VELKORA_SKEWT_DENSITY_HPP

#include <cmath>

#include "blas.hpp"
#include "frame.hpp"
#include "kernels.hpp"
#include "inverse.hpp"
#include "st_special.hpp"
#include "tlimit.hpp"

namespace vk::skewt {

constexpr double kLogPi = 1.1447298858494002;
// Variance given to a repaired variable of the working copy of Sigma_k: the
// single-precision 1e-4 widened to double, not the double 1e-4.
constexpr double kRepairVar = 9.999999747378752e-05;
// Fixed constant of the latent moments, slightly below 1/sqrt(2 pi).
constexpr double kKappa = 0.39894228040143;

// Which outputs a density call produces.
enum class Mode { Density, Moments, MomentsLatent };

// Scratch of one call, sized by p alone (plus the observation blocks).
struct Work {
  Buffer<double> S, Om, Fs, Fo;  // p x p: working Sigma, Omega, both factors
  Buffer<int> rep;               // repaired variables (0-based)
  Buffer<double> u, w, dk;       // Fo*delta, Fs*delta, copy of delta
  kern::MahalScratch ms;         // deviations and Fo*r for a block
  Buffer<double> y;              // Fs*r for a block (kBlock x p)
  Buffer<double> d, e, s, h;     // per-observation scalars of a block
  InverseScratch inv;            // work storage of the factorisations
  explicit Work(idx p)
      : S(p * p), Om(p * p), Fs(p * p), Fo(p * p), rep(p), u(p), w(p), dk(p),
        ms(p), y(kern::kBlock * p), d(kern::kBlock), e(kern::kBlock),
        s(kern::kBlock), h(kern::kBlock), inv(p) {}
};

struct Component {
  double ck = 0.0;  // log-density constant
  double a = 0.0;   // delta^T Sigma^-1 delta
};

// Factorisations, repair, constant and skewness images of one component.
// Returns 0, 11 (Sigma_k) or 22 (Omega_k).
inline int prepare(int p, const double *sig, const double *del, double nu,
                   Work &wk, Component &c) {
  const idx pp = ext(p);
  double *S = wk.S.data(), *Om = wk.Om.data();
  for (idx b = 0; b < pp; ++b)
    for (idx a = 0; a <= b; ++a) S[a + b * pp] = sig[a + b * pp];

  double det = 0.0;
  int info = 0, nrep = 0;
  inverse3(S, wk.Fs.data(), &det, p, &info, &nrep, wk.rep.data(), wk.inv);
  if (info != 0) return 11;
  for (int r = 0; r < nrep; ++r) {
    const idx v = wk.rep[r];
    for (idx j = 0; j < pp; ++j) {
      S[v + j * pp] = 0.0;
      S[j + v * pp] = 0.0;
    }
    S[v + v * pp] = kRepairVar;
  }
  for (idx b = 0; b < pp; ++b)
    for (idx a = 0; a <= b; ++a) Om[a + b * pp] = S[a + b * pp] + del[a] * del[b];

  double detO = 0.0;
  inverse3(Om, wk.Fo.data(), &detO, p, &info, &nrep, wk.rep.data(), wk.inv);
  if (info != 0) return 22;

  const double pd = static_cast<double>(p);
  if (tlimit::huge(nu))
    c.ck = tlimit::log_const(p, nu) - std::log(detO) * 0.5;
  else
    c.ck = lgam((pd + nu) * 0.5) - ((std::log(nu) + kLogPi) * pd) * 0.5 -
           lgam(nu * 0.5) - std::log(detO) * 0.5;

  blas::copy(p, del, 1, wk.dk.data(), 1);
  blas::gemv_n(p, p, 1.0, wk.Fo.data(), p, wk.dk.data(), 1, 0.0, wk.u.data(), 1);
  blas::gemv_n(p, p, 1.0, wk.Fs.data(), p, wk.dk.data(), 1, 0.0, wk.w.data(), 1);
  c.a = blas::dot(p, wk.w.data(), 1, wk.w.data(), 1);
  return 0;
}

// out[b] = sum_r v[r] * m(b, r), r in order from 0 (ddot of v and row b).
inline void dot_block(idx p, idx nb, const double *v, const double *m,
                      double *out) {
  for (idx b = 0; b < nb; ++b) out[b] = 0.0;
  for (idx r = 0; r < p; ++r) {
    const double vr = v[r];
    const double *mr = m + r * kern::kBlock;
    for (idx b = 0; b < nb; ++b) out[b] = out[b] + vr * mr[b];
  }
}

// out[b] = sum_r m(b, r) * m(b, r), r in order from 0 (ddot of row b).
inline void sumsq_rows(idx p, idx nb, const double *m, double *out) {
  for (idx b = 0; b < nb; ++b) out[b] = 0.0;
  for (idx r = 0; r < p; ++r) {
    const double *mr = m + r * kern::kBlock;
    for (idx b = 0; b < nb; ++b) out[b] = out[b] + mr[b] * mr[b];
  }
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
                         double nu, const Component &c, Work &wk,
                         const Columns &out) {
  const idx pp = ext(p);
  const double pd = static_cast<double>(p);
  const double pn = pd + nu;
  const double a1 = c.a + 1.0;
  double g1 = 0.0, g2 = 0.0, psi0 = 0.0;
  if (M != Mode::Density) {
    g1 = std::exp(lgam((pn + 1.0) * 0.5) - lgam(pn * 0.5));
    if (M == Mode::MomentsLatent)
      g2 = std::exp(lgam((pn - 1.0) * 0.5) - lgam(pn * 0.5));
    if (out.dof_on) psi0 = psi(pn * 0.5);
  }
  for (idx i0 = 0; i0 < n; i0 += kern::kBlock) {
    const idx nb = n - i0 < kern::kBlock ? n - i0 : kern::kBlock;
    kern::transform_block(n, pp, x, i0, nb, mu, wk.Fo.data(), wk.ms);
    kern::sumsq_block(pp, nb, wk.ms, wk.d.data());
    dot_block(pp, nb, wk.u.data(), wk.ms.w.data(), wk.e.data());
    if (M != Mode::Density) {
      apply_block(pp, nb, wk.Fs.data(), wk.ms.dev.data(), wk.y.data());
      sumsq_rows(pp, nb, wk.y.data(), wk.s.data());
      dot_block(pp, nb, wk.w.data(), wk.y.data(), wk.h.data());
    }
    for (idx b = 0; b < nb; ++b) {
      const idx i = i0 + b;
      const double d = wk.d[b], e = wk.e[b];
      const bool big = tlimit::huge(nu);
      const double A = big ? e * std::sqrt(a1 * tlimit::ratio(d, pd, nu))
                           : e * std::sqrt((a1 * pn) / (nu + d));
      const double T = tcdf(A, pn);
      const double ld = big ? (std::log(T + T) - tlimit::log_kernel(d, pd, nu)) + c.ck
                            : (std::log(T + T) - (std::log(d / nu + 1.0) * pn) * 0.5) + c.ck;
      out.logden[i] = ld;
      if (M == Mode::Density) continue;

      const double s = wk.s[b], h = wk.h[b];
      const double A2 = std::sqrt(2.0 / pn + 1.0) * A;
      double ew = 0.0, ewu = 0.0, ewu2 = 0.0, el = 0.0;
      if (std::exp(ld) > 0) {
        const double T2 = tcdf(A2, pn + 2.0);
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
  Work wk(pp);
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
