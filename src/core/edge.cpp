// edge.cpp -- the climb's log-likelihood and gradient sums (edge.hpp).
#include "edge.hpp"

#include <cmath>

#include "blas.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "rmath.hpp"

namespace vk::edge {
namespace {

static_assert(kRows <= kern::kBlock, "a block of rows must fit the block kernels' scratch");

// A block's sums per component: sum t z, sum t z q, sum t dld, then sum t z w
// (p), sum t b w (p), sum t z r (p), M (p x p, its upper triangle formed).
enum Entry : int { kZ, kZQ, kDof, kVectors };
inline idx sums_per(idx p) { return kVectors + 3 * p + p * p; }

constexpr double kLog2 = 0.693147180559945309417232121458;

// The log normalising constants of the component densities, formed on the
// calling thread (lgamma), in the order of the R expressions.
double normal_constant(idx p, double logdet) {
  return (kLog2 - (0.5 * static_cast<double>(p)) * std::log(2.0 * M_PI)) - 0.5 * logdet;
}
double t_constant(idx p, double nu, double logdet) {
  const double pd = static_cast<double>(p);
  return (((kLog2 + rmath::lgammafn((nu + pd) / 2.0)) - rmath::lgammafn(nu / 2.0)) -
          (0.5 * pd) * std::log(nu * M_PI)) -
         0.5 * logdet;
}

// The skew-t log-density at d and q with constant c and nu degrees of
// freedom (p variables); s and lt, its pieces the derivatives reuse.
inline double t_logdens(double c, double nu, double pd, double d, double q, double *s,
                        double *y, double *lt) {
  *s = std::sqrt((nu + pd) / (nu + d));
  *y = q * *s;
  *lt = rmath::pt(*y, nu + pd, 1, 1);
  return (c - (0.5 * (nu + pd)) * std::log1p(d / nu)) + *lt;
}

// What every thread keeps for its blocks: the block kernels' deviations and
// transformed deviations, d, and per component q, z, b and dld.
struct Lane {
  kern::MahalScratch ms;
  Buffer<double> d, q, z, b, dld;
  Lane(idx p, idx g)
      : ms(p), d(kRows), q(kRows * g), z(kRows * g), b(kRows * g), dld(kRows * g) {}
};

// What the blocks read of each component: Omega^-1, eta, kappa and the
// log normalising constants (at dof, and at the two of dofpm).
struct Consts {
  Buffer<double> oi, eta, kappa, c, cplus, cminus;
  Consts(idx p, idx g) : oi(p * p * g), eta(p * g), kappa(g), c(g), cplus(g), cminus(g) {}
};

// v = l^-1 v (forward) and v = l'^-1 v (back) for a lower factor l, in the
// order of R's forwardsolve(l, v) and backsolve(t(l), v) (the reference
// dtrsm: each v_i less its terms in the order the solved entries come).
void forward(idx p, const double *l, double *v) {
  for (idx i = 0; i < p; ++i) {
    double t = v[i];
    for (idx k = 0; k < i; ++k) t -= v[k] * l[i + k * p];
    v[i] = t / l[i + i * p];
  }
}
void back(idx p, const double *l, double *v) {
  for (idx i = p - 1; i >= 0; --i) {
    double t = v[i];
    for (idx k = p - 1; k > i; --k) t -= v[k] * l[k + i * p];
    v[i] = t / l[i + i * p];
  }
}

// From the upper factor ro of Omega (p x p, its lower triangle zero): oi =
// Omega^-1 (every entry) as R's chol2inv(ro) gives it, and log det Omega =
// 2 sum(log(diag(ro))); false when the inverse cannot be formed.
bool inverse(idx p, const double *ro, double *oi, double *logdet) {
  for (idx e = 0; e < p * p; ++e) oi[e] = ro[e];
  if (blas::potri_u(static_cast<int>(p), oi, static_cast<int>(p)) != 0) return false;
  for (idx j = 0; j < p; ++j)
    for (idx i = j + 1; i < p; ++i) oi[i + j * p] = oi[j + i * p];
  long double s = 0.0L;
  for (idx j = 0; j < p; ++j) s += std::log(ro[j + j * p]);
  *logdet = 2.0 * static_cast<double>(s);
  return true;
}

// Component k's Omega^-1, eta and kappa into cs, log det Omega into
// *logdet; false when Omega cannot be factorised.  Omega is factorised as
// R's chol does it (the reference dpotrf of its upper triangle).
bool factors(const Problem &pb, idx k, Consts &cs, double *logdet) {
  const idx p = pb.p;
  const double *l = pb.fac + k * p * p, *s = pb.skew + k * p;
  double *oi = cs.oi.data() + k * p * p, *eta = cs.eta.data() + k * p;
  Buffer<double> lo(p * p), ro(p * p);
  for (idx j = 0; j < p; ++j) {
    if (!(l[j + j * p] > 0.0) || !std::isfinite(l[j + j * p])) return false;
    for (idx i = j; i < p; ++i) lo[i + j * p] = l[i + j * p];
  }
  cs.kappa[k] = 1.0;
  for (idx j = 0; j < p; ++j) eta[j] = s[j];
  if (pb.dp) {
    for (idx j = 0; j < p; ++j)
      for (idx i = 0; i <= j; ++i) ro[i + j * p] = lo[j + i * p];
  } else {
    // u = Sigma^-1 delta, kappa = 1 + delta'u (summed in long double, as
    // R's sum), eta = u / sqrt(kappa); Omega = L L' + delta delta'
    forward(p, lo.data(), eta);
    back(p, lo.data(), eta);
    long double dk = 0.0L;
    for (idx j = 0; j < p; ++j) dk += s[j] * eta[j];
    const double kappa = 1.0 + static_cast<double>(dk);
    if (!std::isfinite(kappa)) return false;
    cs.kappa[k] = kappa;
    for (idx j = 0; j < p; ++j) eta[j] = eta[j] / std::sqrt(kappa);
    for (idx j = 0; j < p; ++j)
      for (idx i = 0; i <= j; ++i) {
        double a = 0.0;
        for (idx m = 0; m <= i; ++m) a = a + lo[j + m * p] * lo[i + m * p];
        ro[i + j * p] = a + s[i] * s[j];
      }
    if (blas::potrf_u(static_cast<int>(p), ro.data(), static_cast<int>(p)) != 0) return false;
  }
  for (idx j = 0; j < p; ++j)
    if (!std::isfinite(eta[j])) return false;
  return inverse(p, ro.data(), oi, logdet);
}

// One block of rows [i0, i0 + nb): ld and tau filled, *ll its
// log-likelihood and, with the gradient, row its partial sums (the column
// sums of tau, then sums_per(p) for each component).
void block(const Problem &pb, const Consts &cs, idx i0, idx nb, Lane &L, double *ld,
           double *tau, long double *ll, double *row) {
  const idx n = pb.n, p = pb.p, g = pb.g, per = sums_per(p);
  const double pd = static_cast<double>(p);
  const double *dev = L.ms.dev, *wv = L.ms.w;
  for (idx k = 0; k < g; ++k) {
    double *ldk = ld + k * n + i0;
    if (!pb.eval[k]) {
      const double *ck = pb.cache + k * n + i0;
      for (idx b = 0; b < nb; ++b) ldk[b] = ck[b];
      continue;
    }
    kern::transform_block(n, p, pb.x, i0, nb, pb.mu + k * p, cs.oi.data() + k * p * p, L.ms);
    double *d = L.d.data(), *q = L.q.data() + k * kRows;
    for (idx b = 0; b < nb; ++b) {
      long double s = 0.0L;  // rowSums(w * r)
      for (idx r = 0; r < p; ++r) s += wv[r * kern::kBlock + b] * dev[r * kern::kBlock + b];
      d[b] = static_cast<double>(s);
    }
    kern::dot_block(p, nb, cs.eta.data() + k * p, dev, q);
    const bool need = pb.grad && pb.sums[k];
    const bool diff = need && pb.tdist && pb.dofd[k];
    double *z = L.z.data() + k * kRows, *bc = L.b.data() + k * kRows,
           *dld = L.dld.data() + k * kRows;
    const double c = cs.c[k];
    if (pb.tdist) {
      const double nu = pb.dof[k];
      for (idx b = 0; b < nb; ++b) {
        double s, y, lt;
        ldk[b] = t_logdens(c, nu, pd, d[b], q[b], &s, &y, &lt);
        if (!need) continue;
        const double h = std::exp(rmath::dt(y, nu + pd, 1) - lt);
        z[b] = h * s;
        bc[b] = -(nu + pd) / (2.0 * (nu + d[b])) - h * y / (2.0 * (nu + d[b]));
        if (!diff) continue;
        double s1, y1, l1;
        const double up = t_logdens(cs.cplus[k], pb.dofpm[2 * k], pd, d[b], q[b], &s1, &y1, &l1);
        const double dn =
            t_logdens(cs.cminus[k], pb.dofpm[2 * k + 1], pd, d[b], q[b], &s1, &y1, &l1);
        dld[b] = up - dn;
      }
    } else {
      for (idx b = 0; b < nb; ++b) {
        const double lp = rmath::pnorm(q[b], 0.0, 1.0, 1, 1);
        ldk[b] = (c - 0.5 * d[b]) + lp;
        if (!need) continue;
        z[b] = std::exp(rmath::dnorm(q[b], 0.0, 1.0, 1) - lp);
        bc[b] = -0.5;
      }
    }
  }
  // the mixture (or the weighted component)
  long double total = 0.0L;
  if (pb.w) {
    for (idx b = 0; b < nb; ++b) {
      tau[i0 + b] = pb.w[i0 + b];
      total += pb.w[i0 + b] * ld[i0 + b];
    }
  } else {
    for (idx b = 0; b < nb; ++b) {
      const idx i = i0 + b;
      double m = ld[i] + pb.logpro[0];
      for (idx k = 1; k < g; ++k) {
        const double t = ld[i + k * n] + pb.logpro[k];
        if (t > m || t != t) m = t;  // as pmax: a NaN stays
      }
      long double s = 0.0L;
      for (idx k = 0; k < g; ++k) s += std::exp((ld[i + k * n] + pb.logpro[k]) - m);
      const double val = m + std::log(static_cast<double>(s));
      for (idx k = 0; k < g; ++k) tau[i + k * n] = std::exp((ld[i + k * n] + pb.logpro[k]) - val);
      total += val;
    }
  }
  *ll = total;
  if (!pb.grad) return;
  // the gradient's sums, each from 0 in row order
  for (idx k = 0; k < g; ++k) {
    const double *tk = tau + k * n + i0;
    double s = 0.0;
    for (idx b = 0; b < nb; ++b) s = s + tk[b];
    row[k] = s;
  }
  for (idx k = 0; k < g; ++k) {
    double *o = row + g + k * per;
    for (idx e = 0; e < per; ++e) o[e] = 0.0;
    if (!pb.sums[k] || !pb.eval[k]) continue;
    kern::transform_block(n, p, pb.x, i0, nb, pb.mu + k * p, cs.oi.data() + k * p * p, L.ms);
    const double *tk = tau + k * n + i0, *q = L.q.data() + k * kRows,
                 *z = L.z.data() + k * kRows, *bc = L.b.data() + k * kRows,
                 *dld = L.dld.data() + k * kRows;
    const bool diff = pb.tdist && pb.dofd[k];
    double *mz = o + kVectors, *mb = mz + p, *ge = mb + p, *M = ge + p;
    double sz = 0.0, szq = 0.0, sd = 0.0;
    for (idx b = 0; b < nb; ++b) {
      const double tz = tk[b] * z[b], tb = tk[b] * bc[b];
      sz = sz + tz;
      szq = szq + tz * q[b];
      if (diff) sd = sd + tk[b] * dld[b];
      for (idx r = 0; r < p; ++r) {
        const double wr = wv[r * kern::kBlock + b];
        mz[r] = mz[r] + wr * tz;
        mb[r] = mb[r] + wr * tb;
        ge[r] = ge[r] + dev[r * kern::kBlock + b] * tz;
      }
      for (idx c = 0; c < p; ++c) {
        const double wc = wv[c * kern::kBlock + b] * tb;
        for (idx r = 0; r <= c; ++r) M[r + c * p] = M[r + c * p] + wv[r * kern::kBlock + b] * wc;
      }
    }
    o[kZ] = sz;
    o[kZQ] = szq;
    o[kDof] = sd;
  }
}

}  // namespace

int loglik(const Problem &pb, double *ld, double *tau, double *out) {
  const idx n = pb.n, p = pb.p, g = pb.g, per = sums_per(p);
  const idx m = g + g * per;  // a block's gradient sums
  Consts cs(p, g);
  for (idx k = 0; k < g; ++k) {
    if (!pb.eval[k]) continue;
    double logdet = 0.0;
    if (!factors(pb, k, cs, &logdet)) return 1;
    if (!pb.tdist) {
      cs.c[k] = normal_constant(p, logdet);
      continue;
    }
    cs.c[k] = t_constant(p, pb.dof[k], logdet);
    if (pb.grad && pb.sums[k] && pb.dofd[k]) {
      cs.cplus[k] = t_constant(p, pb.dofpm[2 * k], logdet);
      cs.cminus[k] = t_constant(p, pb.dofpm[2 * k + 1], logdet);
    }
  }
  const idx nblocks = (n + kRows - 1) / kRows;
  Buffer<double> total(m);
  double *sums = total.data();
  long double ll = 0.0L;
  // adds block j's partial sums (ll, row) to the totals
  auto add = [&](long double bl, const double *r) {
    ll += bl;
    if (pb.grad)
      for (idx e = 0; e < m; ++e) sums[e] = r[e] + sums[e];
  };
  if (par::threads() <= 1 || nblocks <= 1) {
    Lane lane(p, g);
    Buffer<double> row(m);
    for (idx j = 0; j < nblocks; ++j) {
      const idx i0 = j * kRows, nb = n - i0 < kRows ? n - i0 : kRows;
      long double bl = 0.0L;
      block(pb, cs, i0, nb, lane, ld, tau, &bl, row.data());
      add(bl, row.data());
    }
  } else {
    // blocks in waves whose partial sums fit the cap, each wave's added in
    // block order before the next
    const idx cap = idx(1) << 22;
    idx wave = pb.grad ? cap / m : nblocks;
    if (wave > nblocks) wave = nblocks;
    if (wave < 1) wave = 1;
    Buffer<double> parts(pb.grad ? wave * m : 1);
    Buffer<long double> lls(wave);
    for (idx j0 = 0; j0 < nblocks; j0 += wave) {
      const idx j1 = nblocks - j0 < wave ? nblocks : j0 + wave;
      par::run(j1 - j0, [&](par::Tasks &t, idx) {
        Lane lane(p, g);
        idx j;
        while (t.next(j)) {
          const idx i0 = (j0 + j) * kRows, nb = n - i0 < kRows ? n - i0 : kRows;
          block(pb, cs, i0, nb, lane, ld, tau, &lls[j], parts.data() + j * m);
        }
      });
      for (idx j = 0; j < j1 - j0; ++j) add(lls[j], parts.data() + j * m);
    }
  }
  for (idx e = 0; e < out_size(p, g); ++e) out[e] = 0.0;
  out[0] = static_cast<double>(ll);
  if (!pb.grad) return 0;
  for (idx k = 0; k < g; ++k) out[1 + k] = sums[k];
  for (idx k = 0; k < g; ++k) {
    if (!pb.sums[k] || !pb.eval[k]) continue;
    const double *sk = sums + g + k * per, *mz = sk + kVectors, *mb = mz + p, *ge = mb + p,
                 *M = ge + p;
    const double *oi = cs.oi.data() + k * p * p, *eta = cs.eta.data() + k * p,
                 *s = pb.skew + k * p;
    const double st = sums[k];
    double *gmu = out + 1 + g + k * per_component(p), *gskew = gmu + p, *gdof = gskew + p,
           *G = gdof + 1;
    auto sym = [&](idx r, idx c) { return r <= c ? M[r + c * p] : M[c + r * p]; };
    for (idx r = 0; r < p; ++r) gmu[r] = -2.0 * mb[r] - sk[kZ] * eta[r];
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r < p; ++r) G[r + c * p] = -0.5 * st * oi[r + c * p] - sym(r, c);
    if (pb.dp) {
      for (idx r = 0; r < p; ++r) gskew[r] = ge[r];
    } else {
      const double sq = std::sqrt(cs.kappa[k]);
      for (idx r = 0; r < p; ++r) {
        double od = 0.0, md = 0.0;
        for (idx c = 0; c < p; ++c) {
          od = od + oi[r + c * p] * s[c];
          md = md + sym(r, c) * s[c];
        }
        gskew[r] = -st * od - 2.0 * md + mz[r] / sq;
      }
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r < p; ++r)
          G[r + c * p] = G[r + c * p] - 0.5 * (eta[r] * mz[c] + mz[r] * eta[c]) -
                         0.5 * sk[kZQ] * (eta[r] * eta[c]);
    }
    *gdof = sk[kDof];
  }
  return 0;
}

}  // namespace vk::edge
