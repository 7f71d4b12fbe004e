// edge.cpp -- the climb's log-likelihood and gradient sums (edge.hpp).
#include "edge.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "blas.hpp"
#include "kernels.hpp"
#include "parallel.hpp"
#include "rmath.hpp"

namespace vk::edge {
namespace {

// A chunk's sums, per component: in long double (as R's sum) sum t, sum t z,
// sum t z q and the sums of t ld at the two degrees of freedom of dofpm;
// in double (as the reference BLAS products of R's crossprod) sum t z w,
// sum t b w, sum t z r, sum (t b w'delta) w (p each) and M (p x p).
enum Scalar : int { kT, kZ, kZQ, kUp, kDown, kScalars };
enum Vector : int { kMz, kMb, kGe, kMd, kVectors };
inline idx vectors_per(idx p) { return kVectors * p + p * p; }

constexpr double kLog2 = 0.693147180559945309417232121458;
constexpr double kPi = 3.141592653589793238462643383280;  // R's pi

// The log normalising constants of the component densities, formed on the
// calling thread (lgamma), in the order of the R expressions.
double normal_constant(idx p, double logdet) {
  return (kLog2 - (0.5 * static_cast<double>(p)) * std::log(2.0 * kPi)) - 0.5 * logdet;
}
double t_constant(idx p, double nu, double logdet) {
  const double pd = static_cast<double>(p);
  return (((kLog2 + rmath::lgammafn((nu + pd) / 2.0)) - rmath::lgammafn(nu / 2.0)) -
          (0.5 * pd) * std::log(nu * kPi)) -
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

// What every thread keeps for its sub-blocks of kern::kBlock rows: the
// block kernels' deviations and transformed deviations, and d, q, z, b,
// the log-densities at dofpm and w'delta per row and component.
struct Lane {
  kern::MahalScratch ms;
  Buffer<double> d, q, z, b, up, down, wd;
  Lane(idx p, idx g)
      : ms(p), d(kern::kBlock), q(kern::kBlock * g), z(kern::kBlock * g),
        b(kern::kBlock * g), up(kern::kBlock * g), down(kern::kBlock * g), wd(kern::kBlock) {}
};

// What the blocks read of each component: Omega^-1, eta, kappa and the
// log normalising constants (at dof, and at the two of dofpm).
struct Consts {
  Buffer<double> oi, eta, kappa, c, cplus, cminus;
  Consts(idx p, idx g) : oi(p * p * g), eta(p * g), kappa(g), c(g), cplus(g), cminus(g) {}
};

// A chunk's partial sums: the log-likelihood and the scalars (long
// double), the vectors and matrices (double).
struct Partial {
  long double *ls;  // 1 + kScalars g
  double *ds;       // vectors_per(p) g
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

// The rows [i0, i0 + nb) of a chunk (nb <= kern::kBlock): ld and tau
// filled, their terms added to the chunk's running sums in row order.
void sub_block(const Problem &pb, const Consts &cs, idx i0, idx nb, Lane &L, double *ld,
               double *tau, Partial acc) {
  constexpr idx B = kern::kBlock;
  const idx n = pb.n, p = pb.p, g = pb.g, nv = vectors_per(p);
  const double pd = static_cast<double>(p);
  const double *dev = L.ms.dev, *wv = L.ms.w;
  for (idx k = 0; k < g; ++k) {
    double *ldk = ld + k * n + i0;
    if (!pb.eval[k]) {
      const double *ck = pb.cache + k * n + i0;
      for (idx b = 0; b < nb; ++b) ldk[b] = ck[b];
      continue;
    }
    // w = r Omega^-1 and q = r eta as R's %*% forms them (reference dgemm
    // and dgemv: each entry a sum in order from 0); d = rowSums(w * r)
    kern::transform_block(n, p, pb.x, i0, nb, pb.mu + k * p, cs.oi.data() + k * p * p, L.ms);
    double *d = L.d.data(), *q = L.q.data() + k * B;
    for (idx b = 0; b < nb; ++b) {
      long double s = 0.0L;
      for (idx r = 0; r < p; ++r) s += wv[r * B + b] * dev[r * B + b];
      d[b] = static_cast<double>(s);
    }
    kern::dot_block(p, nb, cs.eta.data() + k * p, dev, q);
    const bool need = pb.grad && pb.sums[k];
    const bool diff = need && pb.tdist && pb.dofd[k];
    double *z = L.z.data() + k * B, *bc = L.b.data() + k * B, *up = L.up.data() + k * B,
           *down = L.down.data() + k * B;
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
        up[b] = t_logdens(cs.cplus[k], pb.dofpm[2 * k], pd, d[b], q[b], &s1, &y1, &l1);
        down[b] = t_logdens(cs.cminus[k], pb.dofpm[2 * k + 1], pd, d[b], q[b], &s1, &y1, &l1);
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
  long double &ll = acc.ls[0];
  if (pb.w) {
    for (idx b = 0; b < nb; ++b) {
      tau[i0 + b] = pb.w[i0 + b];
      ll += pb.w[i0 + b] * ld[i0 + b];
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
      ll += val;
    }
  }
  if (!pb.grad) return;
  // the gradient's sums: R's sum(tk), sum(tk * z), sum(tk * z * q), sum(tk *
  // ld) in long double; its crossprod(w, tk * z), crossprod(w, tk * b),
  // crossprod(r, tk * z), crossprod(w, tk * b * (w %*% delta)) and
  // crossprod(w, w * (tk * b)) entry by entry in row order
  for (idx k = 0; k < g; ++k) {
    const double *tk = tau + k * n + i0;
    long double *ls = acc.ls + 1 + k * kScalars;
    for (idx b = 0; b < nb; ++b) ls[kT] += tk[b];
    if (!pb.sums[k] || !pb.eval[k]) continue;
    kern::transform_block(n, p, pb.x, i0, nb, pb.mu + k * p, cs.oi.data() + k * p * p, L.ms);
    const double *q = L.q.data() + k * B, *z = L.z.data() + k * B, *bc = L.b.data() + k * B,
                 *up = L.up.data() + k * B, *down = L.down.data() + k * B;
    const bool diff = pb.tdist && pb.dofd[k];
    double *vs = acc.ds + k * nv, *mz = vs + kMz * p, *mb = vs + kMb * p, *ge = vs + kGe * p,
           *md = vs + kMd * p, *M = vs + kVectors * p;
    double *wd = L.wd.data();
    if (!pb.dp) {
      const double *dl = pb.skew + k * p;
      for (idx b = 0; b < nb; ++b) wd[b] = 0.0;
      for (idx c = 0; c < p; ++c)
        for (idx b = 0; b < nb; ++b) wd[b] = wd[b] + dl[c] * wv[c * B + b];
    }
    for (idx b = 0; b < nb; ++b) {
      const double tz = tk[b] * z[b], tb = tk[b] * bc[b];
      ls[kZ] += tz;
      ls[kZQ] += tz * q[b];
      if (diff) {
        ls[kUp] += tk[b] * up[b];
        ls[kDown] += tk[b] * down[b];
      }
      for (idx r = 0; r < p; ++r) {
        const double wr = wv[r * B + b];
        mz[r] = mz[r] + wr * tz;
        mb[r] = mb[r] + wr * tb;
      }
      if (pb.dp) {
        for (idx r = 0; r < p; ++r) ge[r] = ge[r] + dev[r * B + b] * tz;
      } else {
        const double tbd = tb * wd[b];
        for (idx r = 0; r < p; ++r) md[r] = md[r] + wv[r * B + b] * tbd;
      }
      for (idx c = 0; c < p; ++c) {
        const double wc = wv[c * B + b] * tb;
        for (idx r = 0; r < p; ++r) M[r + c * p] = M[r + c * p] + wv[r * B + b] * wc;
      }
    }
  }
}

// Chunk j (par::kChunk rows): its sums from 0 into acc, over its
// sub-blocks in row order.
void chunk(const Problem &pb, const Consts &cs, idx j, Lane &L, double *ld, double *tau,
           Partial acc) {
  const idx nl = 1 + kScalars * pb.g, nd = vectors_per(pb.p) * pb.g;
  for (idx e = 0; e < nl; ++e) acc.ls[e] = 0.0L;
  if (pb.grad)
    for (idx e = 0; e < nd; ++e) acc.ds[e] = 0.0;
  const idx lo = j * par::kChunk, hi = pb.n - lo < par::kChunk ? pb.n : lo + par::kChunk;
  for (idx i0 = lo; i0 < hi; i0 += kern::kBlock)
    sub_block(pb, cs, i0, hi - i0 < kern::kBlock ? hi - i0 : kern::kBlock, L, ld, tau, acc);
}

}  // namespace

int loglik(const Problem &pb, double *ld, double *tau, double *out) {
  const idx n = pb.n, p = pb.p, g = pb.g;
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
  const idx nc = par::nchunks(n), nl = 1 + kScalars * g, nd = vectors_per(p) * g;
  Buffer<long double> tl(nl);
  Buffer<double> td(nd);
  // adds a chunk's partial sums to the totals, in chunk order
  auto add = [&](const Partial &pt) {
    for (idx e = 0; e < nl; ++e) tl[e] += pt.ls[e];
    if (pb.grad)
      for (idx e = 0; e < nd; ++e) td[e] = pt.ds[e] + td[e];
  };
  if (par::threads() <= 1 || nc <= 1) {
    Lane lane(p, g);
    Buffer<long double> ls(nl);
    Buffer<double> ds(nd);
    for (idx j = 0; j < nc; ++j) {
      const Partial pt{ls.data(), ds.data()};
      chunk(pb, cs, j, lane, ld, tau, pt);
      add(pt);
    }
  } else {
    // chunks in waves whose partial sums fit the cap, each wave's added in
    // chunk order before the next
    const idx cap = idx(1) << 22;
    idx wave = cap / (nl + nd);
    if (wave > nc) wave = nc;
    if (wave < 1) wave = 1;
    Buffer<long double> ls(wave * nl);
    Buffer<double> ds(wave * nd);
    for (idx j0 = 0; j0 < nc; j0 += wave) {
      const idx j1 = nc - j0 < wave ? nc : j0 + wave;
      par::run(j1 - j0, [&](par::Tasks &t, idx) {
        Lane lane(p, g);
        idx j;
        while (t.next(j))
          chunk(pb, cs, j0 + j, lane, ld, tau, Partial{ls.data() + j * nl, ds.data() + j * nd});
      });
      for (idx j = 0; j < j1 - j0; ++j) add(Partial{ls.data() + j * nl, ds.data() + j * nd});
    }
  }
  for (idx e = 0; e < out_size(p, g); ++e) out[e] = 0.0;
  out[0] = static_cast<double>(tl[0]);
  if (!pb.grad) return 0;
  for (idx k = 0; k < g; ++k) out[1 + k] = static_cast<double>(tl[1 + k * kScalars + kT]);
  // the gradient from the sums, in the order of R's expressions
  for (idx k = 0; k < g; ++k) {
    if (!pb.sums[k] || !pb.eval[k]) continue;
    const long double *ls = tl.data() + 1 + k * kScalars;
    const double *vs = td.data() + k * vectors_per(p), *mz = vs + kMz * p, *mb = vs + kMb * p,
                 *ge = vs + kGe * p, *md = vs + kMd * p, *M = vs + kVectors * p;
    const double *oi = cs.oi.data() + k * p * p, *eta = cs.eta.data() + k * p,
                 *s = pb.skew + k * p;
    const double st = static_cast<double>(ls[kT]), sz = static_cast<double>(ls[kZ]),
                 szq = static_cast<double>(ls[kZQ]);
    double *gmu = out + 1 + g + k * per_component(p), *gskew = gmu + p, *fd = gskew + p,
           *G = fd + 2;
    for (idx r = 0; r < p; ++r) gmu[r] = -2.0 * mb[r] - sz * eta[r];
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r < p; ++r) G[r + c * p] = -0.5 * st * oi[r + c * p] - M[r + c * p];
    if (pb.dp) {
      for (idx r = 0; r < p; ++r) gskew[r] = ge[r];
    } else {
      const double sq = std::sqrt(cs.kappa[k]);
      for (idx r = 0; r < p; ++r) {
        double od = 0.0;
        for (idx c = 0; c < p; ++c) od = od + s[c] * oi[r + c * p];
        gskew[r] = -st * od - 2.0 * md[r] + mz[r] / sq;
      }
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r < p; ++r)
          G[r + c * p] = G[r + c * p] - 0.5 * (eta[r] * mz[c] + mz[r] * eta[c]) -
                         0.5 * szq * (eta[r] * eta[c]);
    }
    fd[0] = static_cast<double>(ls[kUp]);
    fd[1] = static_cast<double>(ls[kDown]);
  }
  return 0;
}

// ---- the climb's coordinates -------------------------------------------------

namespace {

// R's sum of doubles from its long double accumulator: infinite beyond the
// range of a double.
double r_sum(long double s) {
  if (s > DBL_MAX) return std::numeric_limits<double>::infinity();
  if (s < -DBL_MAX) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(s);
}

// The degrees of freedom at a coordinate, and the coordinate of degrees of
// freedom (clamped within 1e-12 of the ends), as R/edge.R's vk_dof_from and
// vk_dof_to (R's max and min keep a NaN).
double dof_from(double v) { return kDofLo + (kDofHi - kDofLo) * rmath::plogis(v); }
double dof_to(double d) {
  double u = (d - kDofLo) / (kDofHi - kDofLo);
  if (!(u != u) && !(u > 1e-12)) u = 1e-12;
  if (!(u != u) && !(u < 1 - 1e-12)) u = 1 - 1e-12;
  return rmath::qlogis(u);
}

// The lower factor (p x p, its upper triangle 0) at the coordinates c of
// one factor, as vk_coords_chol.
void factor_at(idx p, Form form, const double *c, double *l) {
  for (idx e = 0; e < p * p; ++e) l[e] = 0.0;
  for (idx j = 0; j < p; ++j) l[j + j * p] = std::exp(c[form == Form::kIso ? 0 : j]);
  if (form != Form::kFull) return;
  idx at = p;
  for (idx j = 0; j < p; ++j)
    for (idx i = j + 1; i < p; ++i) l[i + j * p] = c[at++];
}

// The gradient in one factor's coordinates (out) from the symmetric
// gradient G in L L' (vk_coords_grad): the trace (kIso) or the diagonal
// (kDiag) of G times 2 l^2; for kFull D = 2 G L, G L as the reference dgemm
// behind R's %*% forms it, then D's diagonal times L's and D below it.
void factor_grad(idx p, Form form, const double *G, const double *l, double *d, double *out) {
  if (form == Form::kIso) {
    long double s = 0.0L;
    for (idx j = 0; j < p; ++j) s += G[j + j * p];
    out[0] = (r_sum(s) * 2.0) * (l[0] * l[0]);
    return;
  }
  if (form == Form::kDiag) {
    for (idx j = 0; j < p; ++j) out[j] = (G[j + j * p] * 2.0) * (l[j + j * p] * l[j + j * p]);
    return;
  }
  for (idx j = 0; j < p; ++j) {
    for (idx i = 0; i < p; ++i) d[i + j * p] = 0.0;
    for (idx m = 0; m < p; ++m) {
      const double t = l[m + j * p];
      for (idx i = 0; i < p; ++i) d[i + j * p] = d[i + j * p] + t * G[i + m * p];
    }
  }
  for (idx e = 0; e < p * p; ++e) d[e] = 2.0 * d[e];
  for (idx j = 0; j < p; ++j) out[j] = d[j + j * p] * l[j + j * p];
  idx at = p;
  for (idx j = 0; j < p; ++j)
    for (idx i = j + 1; i < p; ++i) out[at++] = d[i + j * p];
}

}  // namespace

idx ncoords(idx p, Form form) {
  return form == Form::kIso ? 1 : form == Form::kDiag ? p : p * (p + 1) / 2;
}

idx climb_size(const Climb &c) {
  return (c.g - 1) + 2 * c.p * c.g + (c.tdist ? c.g : 0) +
         (c.shared ? 1 : c.g) * ncoords(c.p, c.form);
}

int climb(const Climb &c, const double *v, double *out) {
  const idx n = c.n, p = c.p, g = c.g, nc = ncoords(p, c.form);
  const double *mu = v + (g - 1), *sk = mu + p * g, *dv = sk + p * g,
               *fv = dv + (c.tdist ? g : 0);
  // the proportions e / sum(e), e = exp(c(v, 0)), and their logs
  Buffer<double> pro(g), logpro(g), dof(g), dofpm(2 * g), fac(p * p * g), eta(p * g), d(p * p),
      G(p * p);
  long double se = 0.0L;
  for (idx k = 0; k < g; ++k) {
    pro[k] = k < g - 1 ? std::exp(v[k]) : 1.0;
    se += pro[k];
  }
  const double sum = r_sum(se);
  for (idx k = 0; k < g; ++k) {
    pro[k] = pro[k] / sum;
    logpro[k] = std::log(pro[k]);
  }
  for (idx k = 0; k < g; ++k)
    factor_at(p, c.form, fv + (c.shared ? 0 : k) * nc, fac.data() + k * p * p);
  // eta (dp): a held component's direction scaled to its norm
  for (idx e = 0; e < p * g; ++e) eta[e] = sk[e];
  Buffer<double> unorm(g);
  if (c.dp && c.held)
    for (idx k = 0; k < g; ++k) {
      if (c.held[k] != c.held[k]) continue;
      long double s = 0.0L;
      for (idx j = 0; j < p; ++j) s += sk[k * p + j] * sk[k * p + j];
      unorm[k] = std::sqrt(r_sum(s));
      for (idx j = 0; j < p; ++j) eta[k * p + j] = (c.held[k] * sk[k * p + j]) / unorm[k];
    }
  Buffer<int> eval(g), sums(g), dofd(g);
  for (idx k = 0; k < g; ++k) {
    eval[k] = !c.cache || c.free[k] ? 1 : 0;
    sums[k] = c.free[k] ? 1 : 0;
    dofd[k] = sums[k] && c.tdist && c.dofs[k] ? 1 : 0;
    if (c.tdist) dof[k] = dof_from(dv[k]);
    if (dofd[k]) {
      const double t = dof_to(dof[k]);
      dofpm[2 * k] = dof_from(t + kDofStep);
      dofpm[2 * k + 1] = dof_from(t + -kDofStep);
    }
  }
  Problem pb;
  pb.n = n;
  pb.p = p;
  pb.g = g;
  pb.x = c.x;
  pb.tdist = c.tdist;
  pb.dp = c.dp;
  pb.grad = true;
  pb.w = c.w;
  pb.eval = eval.data();
  pb.cache = c.cache;
  pb.sums = sums.data();
  pb.dofd = dofd.data();
  pb.mu = mu;
  pb.fac = fac.data();
  pb.skew = eta.data();
  pb.dof = dof.data();
  pb.dofpm = dofpm.data();
  pb.logpro = logpro.data();
  Buffer<double> ld(n * g), tau(n * g), o(out_size(p, g));
  const int st = loglik(pb, ld.data(), tau.data(), o.data());
  if (st != 0) return st;
  out[0] = o[0];
  if (!std::isfinite(o[0])) return 0;
  // the gradient in the coordinates, in the order of vk_edge_loglik0's
  // expressions
  const idx per = per_component(p);
  const double *gk = o.data() + 1 + g;
  double *gpro = out + 1, *gmu = gpro + (g - 1), *gsk = gmu + p * g, *gdof = gsk + p * g,
         *gsig = gdof + (c.tdist ? g : 0);
  for (idx k = 0; k + 1 < g; ++k) gpro[k] = o[1 + k] - static_cast<double>(n) * pro[k];
  for (idx k = 0; k < g; ++k)
    for (idx j = 0; j < p; ++j) {
      gmu[k * p + j] = gk[k * per + j];
      gsk[k * p + j] = gk[k * per + p + j];
    }
  if (c.dp && c.held)
    for (idx k = 0; k < g; ++k) {
      // through eta = cc u / |u|
      if (!sums[k] || c.held[k] != c.held[k]) continue;
      const double cc = c.held[k], *ek = eta.data() + k * p;
      double *ge = gsk + k * p;
      long double s = 0.0L;
      for (idx j = 0; j < p; ++j) s += ek[j] * ge[j];
      const double se2 = r_sum(s);
      for (idx j = 0; j < p; ++j) ge[j] = (cc * (ge[j] - (ek[j] * se2) / (cc * cc))) / unorm[k];
    }
  if (c.tdist)
    for (idx k = 0; k < g; ++k)
      gdof[k] = (gk[k * per + 2 * p] - gk[k * per + 2 * p + 1]) / (2.0 * kDofStep);
  if (c.shared) {
    for (idx e = 0; e < p * p; ++e) G[e] = gk[2 * p + 2 + e];
    for (idx k = 1; k < g; ++k)
      for (idx e = 0; e < p * p; ++e) G[e] = G[e] + gk[k * per + 2 * p + 2 + e];
    factor_grad(p, c.form, G.data(), fac.data(), d.data(), gsig);
  } else {
    for (idx k = 0; k < g; ++k)
      factor_grad(p, c.form, gk + k * per + 2 * p + 2, fac.data() + k * p * p, d.data(),
                  gsig + k * nc);
  }
  return 0;
}

// ---- one skew-normal component with Omega profiled out -----------------------

namespace {

// z (m x c) = a' b, a n x m, b n x c, as R's crossprod(a, b) forms it:
// each entry a double sum in row order from 0 (the reference dgemm and
// dgemv, and R's own loop for operands that may not be finite, agree).
void crossprod(idx n, idx m, idx c, const double *a, const double *b, double *z) {
  for (idx k = 0; k < c; ++k)
    for (idx i = 0; i < m; ++i) {
      double s = 0.0;
      for (idx j = 0; j < n; ++j) s = s + a[j + i * n] * b[j + k * n];
      z[i + k * m] = s;
    }
}

// y (m) = a x, a m x k, x k, as R's a %*% x forms it (the reference dgemv:
// each entry a double sum in column order from 0).
void matvec(idx m, idx k, const double *a, const double *x, double *y) {
  for (idx i = 0; i < m; ++i) y[i] = 0.0;
  for (idx j = 0; j < k; ++j) {
    const double t = x[j];
    for (idx i = 0; i < m; ++i) y[i] = y[i] + t * a[i + j * m];
  }
}

}  // namespace

int profile(idx n, idx p, const double *x, const double *w, const double *mu,
            const double *eta, double *out) {
  Buffer<double> r(n * p), rw(n * p), S(p * p), ro(p * p), oi(p * p), q(n), zeta(n), cs(p);
  long double acc = 0.0L;
  for (idx i = 0; i < n; ++i) acc += w[i];
  const double sw = r_sum(acc);
  // r = x - rep(mu, each = n), S = crossprod(r, r * w) / sw
  for (idx j = 0; j < p; ++j)
    for (idx i = 0; i < n; ++i) {
      r[i + j * n] = x[i + j * n] - mu[j];
      rw[i + j * n] = r[i + j * n] * w[i];
    }
  crossprod(n, p, p, r.data(), rw.data(), S.data());
  for (idx e = 0; e < p * p; ++e) S[e] = S[e] / sw;
  // ro = chol(S): the upper triangle factorised, the lower zero
  for (idx j = 0; j < p; ++j)
    for (idx i = 0; i < p; ++i) ro[i + j * p] = i <= j ? S[i + j * p] : 0.0;
  if (blas::potrf_u(static_cast<int>(p), ro.data(), static_cast<int>(p)) != 0) return 1;
  // q = r %*% eta, lp = log Phi(q); ll = -sw * sum(log(diag(ro))) + sum(w * lp)
  matvec(n, p, r.data(), eta, q.data());
  long double sl = 0.0L, swl = 0.0L, swz = 0.0L;
  for (idx j = 0; j < p; ++j) sl += std::log(ro[j + j * p]);
  for (idx i = 0; i < n; ++i) {
    const double lp = rmath::pnorm(q[i], 0.0, 1.0, 1, 1);
    swl += w[i] * lp;
    zeta[i] = std::exp(rmath::dnorm(q[i], 0.0, 1.0, 1) - lp);
    swz += w[i] * zeta[i];
  }
  out[0] = -sw * r_sum(sl) + r_sum(swl);
  // gmu = chol2inv(ro) %*% colSums(r * w) - sum(w * zeta) * eta
  for (idx j = 0; j < p; ++j)
    for (idx i = 0; i <= j; ++i) oi[i + j * p] = ro[i + j * p];
  if (blas::potri_u(static_cast<int>(p), oi.data(), static_cast<int>(p)) != 0) return 1;
  for (idx j = 0; j < p; ++j)
    for (idx i = j + 1; i < p; ++i) oi[i + j * p] = oi[j + i * p];
  for (idx j = 0; j < p; ++j) {
    long double s = 0.0L;
    for (idx i = 0; i < n; ++i) s += rw[i + j * n];
    cs[j] = r_sum(s);
  }
  double *gmu = out + 1, *geta = gmu + p, *So = geta + p;
  matvec(p, p, oi.data(), cs.data(), gmu);
  const double tz = r_sum(swz);
  for (idx j = 0; j < p; ++j) gmu[j] = gmu[j] - tz * eta[j];
  // geta = colSums(r * (w * zeta))
  for (idx j = 0; j < p; ++j) {
    long double s = 0.0L;
    for (idx i = 0; i < n; ++i) s += r[i + j * n] * (w[i] * zeta[i]);
    geta[j] = r_sum(s);
  }
  for (idx e = 0; e < p * p; ++e) So[e] = S[e];
  return 0;
}

}  // namespace vk::edge
