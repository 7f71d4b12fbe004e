// accel.cpp -- the accelerated EM of the R layer's fits continued to
// convergence: damped Anderson extrapolation with restarts (after Henderson
// and Varadhan's DAAREM) over the EM map of the family's driver, with a
// monotonicity safeguard.  One evaluation is one iteration of that driver
// (family_em, itmax 1): the E-step at a parameter set, which gives its
// log-likelihood, and the M-step, which gives its image F under the EM map.
//
// With f(u) = F(u) - u in the coordinates below, each step proposes
//   u' = F(u) - (DX + DF) gamma,
// DX and DF the differences of the last (at most `order`) points and of
// their residuals, gamma the coefficients of f(u) on DF by least squares
// damped so that |gamma|^2 is the share 1 / (1 + 1.2^(25 - wins)) of the
// undamped one's; `wins` counts the accepted proposals, less `order` for
// each rejected one.  A proposal is kept when it is a usable parameter set
// and its log-likelihood is at least that of u; otherwise the fit goes on
// from F(u), the plain EM step (the failed trial is not part of the fit's
// path, nor of its log-likelihood trace), and the history restarts, as it
// does every `order` steps.  The extrapolation stops once a step gains
// less than 1e-4 * eps * |loglik|, or before an evaluation would pass
// itmax; the R layer then finishes with the plain EM driver and its
// stopping rule, so the fit ends at a fixed point of the plain EM.
//
// Coordinates: log ratios of the proportions to the last one, locations,
// scale matrices, log(dof - 2) (t and skew-t), skewness vectors (skew
// families); back from them the degrees of freedom are held in [2.0001,
// 200], the range of the fits.
#include <algorithm>
#include <cmath>

#include "drivers.hpp"
#include "families.hpp"
#include "frame.hpp"
#include "velkora_core.h"

namespace vk::front {
namespace {

// Where the parts of one parameter set sit in a flat vector, in the order
// pro (g), mu (p g), sigma (p p g), dof (g, t and skew-t), delta (p g, skew
// families).
struct Layout {
  idx p, g;
  bool dof, delta;
  idx pro_at() const { return 0; }
  idx mu_at() const { return g; }
  idx sigma_at() const { return g + p * g; }
  idx dof_at() const { return sigma_at() + p * p * g; }
  idx delta_at() const { return dof_at() + (dof ? g : 0); }
  idx size() const { return delta_at() + (delta ? p * g : 0); }
  // the coordinates drop one proportion
  idx coords() const { return size() - 1; }
};

// The caller's parameter arrays.
struct Arrays {
  double *pro, *mu, *sigma, *dof, *delta;
};

void load(const Layout &L, const double *v, const Arrays &a) {
  std::copy(v + L.pro_at(), v + L.mu_at(), a.pro);
  std::copy(v + L.mu_at(), v + L.sigma_at(), a.mu);
  std::copy(v + L.sigma_at(), v + L.dof_at(), a.sigma);
  if (L.dof) std::copy(v + L.dof_at(), v + L.delta_at(), a.dof);
  if (L.delta) std::copy(v + L.delta_at(), v + L.size(), a.delta);
}

void store(const Layout &L, const Arrays &a, double *v) {
  std::copy(a.pro, a.pro + L.g, v + L.pro_at());
  std::copy(a.mu, a.mu + L.p * L.g, v + L.mu_at());
  std::copy(a.sigma, a.sigma + L.p * L.p * L.g, v + L.sigma_at());
  if (L.dof) std::copy(a.dof, a.dof + L.g, v + L.dof_at());
  if (L.delta) std::copy(a.delta, a.delta + L.p * L.g, v + L.delta_at());
}

// Parameters to coordinates (u has L.coords() entries).
void to_coords(const Layout &L, const double *v, double *u) {
  const idx g = L.g;
  for (idx k = 0; k + 1 < g; ++k) u[k] = std::log(v[k] / v[g - 1]);
  std::copy(v + g, v + L.size(), u + (g - 1));
  if (L.dof)
    for (idx k = 0; k < g; ++k) {
      double &d = u[L.dof_at() - 1 + k];
      d = std::log(d - 2.0);
    }
}

void from_coords(const Layout &L, const double *u, double *v) {
  const idx g = L.g;
  // proportions: a softmax, shifted by the largest log ratio
  double top = 0.0;
  for (idx k = 0; k + 1 < g; ++k) top = std::max(top, u[k]);
  double sum = 0.0;
  for (idx k = 0; k < g; ++k) {
    v[k] = std::exp((k + 1 < g ? u[k] : 0.0) - top);
    sum += v[k];
  }
  for (idx k = 0; k < g; ++k) v[k] /= sum;
  std::copy(u + (g - 1), u + L.coords(), v + g);
  if (L.dof)
    for (idx k = 0; k < g; ++k) {
      double &d = v[L.dof_at() + k];
      d = std::min(200.0, std::max(2.0001, 2.0 + std::exp(d)));
    }
}

bool all_finite(const double *v, idx n) {
  for (idx i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A parameter set the E-step can use: finite, positive proportions, degrees
// of freedom in [2.0001, 200], every scale matrix symmetric (to 1e-8
// relative) with a Cholesky factor.  chol: p * p scratch.
bool usable(const Layout &L, const double *v, double *chol) {
  if (!all_finite(v, L.size())) return false;
  for (idx k = 0; k < L.g; ++k)
    if (v[k] <= 0.0) return false;
  if (L.dof)
    for (idx k = 0; k < L.g; ++k) {
      const double d = v[L.dof_at() + k];
      if (d < 2.0001 || d > 200.0) return false;
    }
  const idx p = L.p;
  for (idx k = 0; k < L.g; ++k) {
    const double *s = v + L.sigma_at() + k * p * p;
    double big = 1.0;
    for (idx i = 0; i < p * p; ++i) big = std::max(big, std::fabs(s[i]));
    for (idx j = 0; j < p; ++j)
      for (idx i = 0; i < j; ++i)
        if (std::fabs(s[i + j * p] - s[j + i * p]) > 1e-8 * big) return false;
    for (idx j = 0; j < p; ++j) {
      for (idx i = j; i < p; ++i) {
        double a = s[i + j * p];
        for (idx l = 0; l < j; ++l) a -= chol[i + l * p] * chol[j + l * p];
        if (i == j) {
          if (!(a > 0.0)) return false;
          chol[j + j * p] = std::sqrt(a);
        } else {
          chol[i + j * p] = a / chol[j + j * p];
        }
      }
    }
  }
  return true;
}

// The damped coefficients gamma (k entries) of f on the k columns of DF
// (rows m): the singular value decomposition of DF by one-sided Jacobi
// rotations (W: m x k, a copy of DF turned into U diag(d); V: k x k), then
// gamma = V diag(d / (d^2 + lambda)) U' f, lambda = 0 for share >= 1 and
// otherwise such that |gamma|^2 = share |gamma(0)|^2 (bisection in log
// lambda).  False when DF has no usable singular value.
bool damped_coef(const double *DF, idx m, idx k, const double *f, double share,
                 double *W, double *V, double *d, double *uf, double *gamma) {
  std::copy(DF, DF + m * k, W);
  for (idx i = 0; i < k * k; ++i) V[i] = 0.0;
  for (idx i = 0; i < k; ++i) V[i + i * k] = 1.0;
  for (int sweep = 0; sweep < 60; ++sweep) {
    bool rotated = false;
    for (idx a = 0; a + 1 < k; ++a)
      for (idx b = a + 1; b < k; ++b) {
        double alpha = 0.0, beta = 0.0, gam = 0.0;
        for (idx i = 0; i < m; ++i) {
          const double x = W[i + a * m], y = W[i + b * m];
          alpha += x * x;
          beta += y * y;
          gam += x * y;
        }
        if (std::fabs(gam) <= 1e-15 * std::sqrt(alpha * beta) || gam == 0.0) continue;
        rotated = true;
        const double zeta = (beta - alpha) / (2.0 * gam);
        const double t = (zeta >= 0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
        const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
        for (idx i = 0; i < m; ++i) {
          const double x = W[i + a * m], y = W[i + b * m];
          W[i + a * m] = c * x - s * y;
          W[i + b * m] = s * x + c * y;
        }
        for (idx i = 0; i < k; ++i) {
          const double x = V[i + a * k], y = V[i + b * k];
          V[i + a * k] = c * x - s * y;
          V[i + b * k] = s * x + c * y;
        }
      }
    if (!rotated) break;
  }
  double dmax = 0.0;
  for (idx j = 0; j < k; ++j) {
    double ss = 0.0;
    for (idx i = 0; i < m; ++i) ss += W[i + j * m] * W[i + j * m];
    d[j] = std::sqrt(ss);
    dmax = std::max(dmax, d[j]);
  }
  if (!(dmax > 0.0) || !std::isfinite(dmax)) return false;
  double dmin = dmax;
  for (idx j = 0; j < k; ++j) {
    uf[j] = 0.0;
    if (d[j] <= 1e-12 * dmax) {
      d[j] = 0.0;  // not used
      continue;
    }
    dmin = std::min(dmin, d[j]);
    double s = 0.0;
    for (idx i = 0; i < m; ++i) s += W[i + j * m] * f[i];
    uf[j] = s / d[j];
  }
  auto norm2 = [&](double lam) {
    double s = 0.0;
    for (idx j = 0; j < k; ++j)
      if (d[j] > 0.0) {
        const double c = d[j] * uf[j] / (d[j] * d[j] + lam);
        s += c * c;
      }
    return s;
  };
  double lam = 0.0;
  if (share < 1.0) {
    const double target = share * norm2(0.0);
    double lo = 2.0 * std::log(dmin) - 20.0, hi = 2.0 * std::log(dmax) + 20.0;
    if (norm2(std::exp(hi)) > target) {
      lam = std::exp(hi);
    } else {
      for (int it = 0; it < 60 && hi - lo > 1e-4; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (norm2(std::exp(mid)) > target) lo = mid;
        else hi = mid;
      }
      lam = std::exp(0.5 * (lo + hi));
    }
  }
  for (idx i = 0; i < k; ++i) gamma[i] = 0.0;
  for (idx j = 0; j < k; ++j) {
    if (d[j] <= 0.0) continue;
    const double c = d[j] * uf[j] / (d[j] * d[j] + lam);
    for (idx i = 0; i < k; ++i) gamma[i] += V[i + j * k] * c;
  }
  return all_finite(gamma, k);
}

}  // namespace

int accelerate(const Fit &f, int order, int *ntrace, int *used, em::Stop *stop) {
  *ntrace = 0;
  *used = 0;
  const Slots &a = f.a;
  const int itmax = f.itmax;
  bool known = false, has_dof = false, has_skew = false;
  with_family(f.distr, [&](auto tag) {
    using F = typename decltype(tag)::type;
    known = true;
    has_dof = F::kHasDof;
    has_skew = F::kHasSkew;
  });
  if (itmax <= 0 || a.n <= 0 || a.p <= 0 || a.g <= 0 || !known) return 1;
  const Layout L{ext(a.p), ext(a.g), has_dof, has_skew};
  const Arrays arr{a.pro, a.mu, a.sigma, a.dof, a.delta};
  const idx np = L.size(), nu = L.coords(), ng = ext(a.n) * ext(a.g);
  double *tau = a.tau, *lktrace = f.lktrace;
  const idx m = std::max<idx>(1, std::min<idx>(order, (nu + 1) / 2));
  // two parameter sets and their images, two points in coordinates with
  // their images and residuals: the current one and the next
  Buffer<double> sets(4 * np), points(6 * nu), chol(L.p * L.p), next(nu);
  Buffer<double> DX(nu * m), DF(nu * m), W(nu * m), V(m * m), sv(m), uf(m), gamma(m);
  double *cur = sets.data(), *gcur = cur + np, *prop = gcur + np, *gprop = prop + np;
  double *u = points.data(), *gu = u + nu, *res = gu + nu;
  double *u1 = res + nu, *gu1 = u1 + nu, *res1 = gu1 + nu;

  // One EM iteration from v: its status, its log-likelihood in ll, its
  // image in out; fine = whether it succeeded with a finite result.
  bool fine = false;
  auto evaluate = [&](const double *v, double *out, double &ll) {
    load(L, v, arr);
    int st = 0;
    double tr = 0.0;
    Fit one = f;
    one.itmax = 1;
    one.lktrace = &tr;
    family_em(one, &st, nullptr);
    ++*used;
    ll = tr;
    store(L, arr, out);
    fine = st <= 1 && std::isfinite(ll) && all_finite(out, np) && all_finite(tau, ng);
    return st;
  };
  auto record = [&](double ll) { lktrace[(*ntrace)++] = ll; };

  store(L, arr, cur);
  double ll = 0.0;
  int st = evaluate(cur, gcur, ll);
  record(ll);
  if (!fine) return st;
  to_coords(L, cur, u);
  to_coords(L, gcur, gu);
  for (idx i = 0; i < nu; ++i) res[i] = gu[i] - u[i];
  idx k = 0;
  double wins = 0.0;
  while (*used + 2 <= itmax && all_finite(u, nu) && all_finite(gu, nu)) {
    if (stop && stop->now()) break;
    bool have = false;
    if (k > 0 && damped_coef(DF.data(), nu, k, res, 1.0 / (1.0 + std::pow(1.2, 25.0 - wins)),
                             W.data(), V.data(), sv.data(), uf.data(), gamma.data())) {
      for (idx i = 0; i < nu; ++i) {
        double s = gu[i];
        for (idx j = 0; j < k; ++j) s -= (DX[i + j * nu] + DF[i + j * nu]) * gamma[j];
        next[i] = s;
      }
      from_coords(L, next.data(), prop);
      have = usable(L, prop, chol.data());
    }
    double ll1 = 0.0;
    bool kept = false;
    if (have) {
      evaluate(prop, gprop, ll1);
      kept = fine && ll1 >= ll;
      if (kept) {
        wins += 1.0;
      } else {
        wins -= static_cast<double>(m);
        k = 0;
      }
    }
    if (!kept) {
      // the plain EM step from u
      std::copy(gcur, gcur + np, prop);
      st = evaluate(prop, gprop, ll1);
      if (!fine) {
        record(ll1);
        return st;
      }
    }
    record(ll1);
    to_coords(L, prop, u1);
    to_coords(L, gprop, gu1);
    for (idx i = 0; i < nu; ++i) res1[i] = gu1[i] - u1[i];
    if (k < m) {
      for (idx i = 0; i < nu; ++i) {
        DX[i + k * nu] = u1[i] - u[i];
        DF[i + k * nu] = res1[i] - res[i];
      }
      ++k;
    } else {
      k = 0;
    }
    const double gain = ll1 - ll;
    std::swap(u, u1);
    std::swap(gu, gu1);
    std::swap(res, res1);
    std::swap(cur, prop);
    std::swap(gcur, gprop);
    ll = ll1;
    // close to the fixed point: the plain driver finishes
    if (gain < 1e-4 * f.eps * std::fabs(ll)) break;
  }
  // the hard partition of the last point's posterior probabilities, once
  int n = a.n, g = a.g;
  tau2clust_(tau, &n, &g, f.clust);
  return 1;
}

}  // namespace vk::front
