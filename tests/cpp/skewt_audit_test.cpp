// Skew-t family, bit for bit against a plain per-observation rendering of
// each algorithm: reference-BLAS loops (dcopy, daxpy, dgemv 'N' with beta 0,
// ddot, each one running sum from the first element) and the library's own
// factorisation and special functions, every order of operations as the
// routines document it.  Cases span several blocks of observations, repaired
// variables, underflowing densities, dofflag 3 and the 2.0 threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_skewt.h"

namespace {

using Vec = std::vector<double>;
constexpr double kLogPi = 1.1447298858494002;
// Variance given to a repaired variable. It is close to 1e-4 but not equal to it, and the rounder
// number would change the expected bits.
constexpr double kRep = 9.999999747378752e-05;
// Enters the expected moments as a plain factor, so adding digits or computing it at run time
// could break the bit-for-bit comparison.
constexpr double kKappa = 0.39894228040143;

// Equal bits, or both NaN (the payload of a NaN is not part of the contract).
bool same(double a, double b) {
  // Comparing bytes tells 0.0 from -0.0, which == would accept as equal.
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

void expect_bits(const Vec &want, const Vec &got, const std::string &what) {
  // The size check comes first so that got[i] stays in range. A failed ASSERT leaves only this
  // helper; the calling test goes on with its next comparison.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(same(want[i], got[i]))
        << what << " at " << i << ": want " << want[i] << " got " << got[i];
}

// Each y[i] is a running sum from 0.0 over the columns. A zero v[j] is still multiplied through,
// so a NaN or infinity in a reaches y. y must not overlap v, as it is cleared before v is read.
void gemv_n(int p, const double *a, const double *v, double *y) {
  for (int i = 0; i < p; ++i) y[i] = 0.0;
  for (int j = 0; j < p; ++j) {
    const double t = 1.0 * v[j];
    for (int i = 0; i < p; ++i) y[i] = y[i] + t * a[i + j * p];
  }
}
double ddot(int p, const double *a, const double *b) {
  double s = 0.0;
  for (int i = 0; i < p; ++i) s = s + a[i] * b[i];
  return s;
}
// The library takes its arguments by pointer; these wrappers pass the address of their own copy,
// so expressions can be used as arguments.
double lg(double v) { return mygammln_(&v); }
double pt(double a, double df) { return mvphit_(&a, &df); }
double dg(double v) { return mydigamma_(&v); }

// Arrays are column-major: variable j of observation i is x[i + j * n], and component k owns p
// elements of mu and delta and p * p of sigma. A flag of 3 keeps the dof term of its component at
// 0.
struct Model {
  std::string name;
  int n, p, g;
  Vec x, mu, sigma, dof, delta;
  std::vector<int> flag;
};

// Each vector is n by g, with observation i of component k at i + k * n. el is filled for the
// latent variant only and otherwise stays 0.
struct Moments {
  Vec ld, ew, dt, ewu, ewu2, el;
};

// Literal denmst3_ arithmetic when latent, denmst2_ otherwise.
int ref_density(const Model &m, Moments &o, bool latent) {
  int p = m.p;
  const int n = m.n, ng = m.n * m.g;
  o = Moments{Vec(ng), Vec(ng), Vec(ng), Vec(ng), Vec(ng), Vec(ng)};
  Vec S(p * p), Om(p * p), Fs(p * p), Fo(p * p), dc(p), u(p), w(p), r(p),
      z(p), y(p);
  std::vector<int> rep(p);
  for (int k = 0; k < m.g; ++k) {
    const double *sk = &m.sigma[k * p * p], *del = &m.delta[k * p],
                 *muk = &m.mu[k * p];
    const double nu = m.dof[k];
    // Copies the upper triangle only; random_model puts -1e30 below the diagonal, so reading there
    // would show up at once.
    for (int b = 0; b < p; ++b)
      for (int a = 0; a <= b; ++a) S[a + b * p] = sk[a + b * p];
    double det = 0;
    int info = 0, nrep = 0;
    inverse3_(S.data(), Fs.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 11;
    for (int t = 0; t < nrep; ++t) {
      // A repaired variable loses its covariances and gets variance kRep. This has to happen
      // before Om is built, so that the second factorisation starts from the repaired matrix.
      const int v = rep[t];
      for (int j = 0; j < p; ++j) S[v + j * p] = S[j + v * p] = 0.0;
      S[v + v * p] = kRep;
    }
    // Om is S plus the outer product of delta, again in the upper triangle only.
    for (int b = 0; b < p; ++b)
      for (int a = 0; a <= b; ++a) Om[a + b * p] = S[a + b * p] + del[a] * del[b];
    // Reuses det, so the constant ck below is built from the determinant of Om and not from that
    // of S. A failure here is 22, against 11 for the first factorisation.
    inverse3_(Om.data(), Fo.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 22;
    const double pd = p;
    const double ck = lg((pd + nu) * 0.5) - ((std::log(nu) + kLogPi) * pd) * 0.5 -
                      lg(nu * 0.5) - std::log(det) * 0.5;
    for (int j = 0; j < p; ++j) dc[j] = del[j];
    gemv_n(p, Fo.data(), dc.data(), u.data());
    gemv_n(p, Fs.data(), dc.data(), w.data());
    // Squared length of delta under the factor of S. a + 1 is therefore at least 1 and can be
    // divided by.
    const double a = ddot(p, w.data(), w.data());
    for (int i = 0; i < n; ++i) {
      const int at = i + k * n;
      for (int j = 0; j < p; ++j) r[j] = m.x[i + j * n];
      // Written as adding -1.0 * mu, the form daxpy uses.
      for (int j = 0; j < p; ++j) r[j] = r[j] + -1.0 * muk[j];
      gemv_n(p, Fo.data(), r.data(), z.data());
      const double d = ddot(p, z.data(), z.data());
      const double e = ddot(p, u.data(), z.data());
      // Argument of the skewing factor: with no skewness u is 0, so A is 0 and, T being one half,
      // log(T + T) adds nothing to the log-density.
      const double A = e * std::sqrt(((a + 1.0) * (pd + nu)) / (nu + d));
      const double T = pt(A, pd + nu);
      o.ld[at] = (std::log(T + T) - (std::log(d / nu + 1.0) * (pd + nu)) * 0.5) + ck;
      gemv_n(p, Fs.data(), r.data(), y.data());
      const double s = ddot(p, y.data(), y.data());
      const double h = ddot(p, w.data(), y.data());
      // Same argument rescaled for the distribution function with two more degrees of freedom,
      // used for T2.
      const double A2 = std::sqrt(2.0 / (pd + nu) + 1.0) * A;
      o.ew[at] = o.ewu[at] = o.ewu2[at] = o.el[at] = 0.0;
      // Where the density underflows, the moments keep the zeros set above. The test also protects
      // the divisions by T: T = 0 makes the log-density minus infinity or NaN, and neither passes.
      if (std::exp(o.ld[at]) > 0) {
        const double T2 = pt(A2, pd + nu + 2.0);
        o.ew[at] = ((T2 * (pd + nu)) / (d + nu)) / T;
        const double P = std::pow((d + nu) / (nu + s), (pd + nu) * 0.5);
        // Ratio of two gamma functions, taken as a difference of logarithms so that neither can
        // overflow by itself.
        const double G1 = std::exp(lg(((pd + nu) + 1.0) * 0.5) - lg((pd + nu) * 0.5));
        double Z;
        if (!latent) {
          // Same product as in the latent branch but grouped differently, as is the first term of
          // ewu. The two can differ in the last bit, so the branches must not be merged.
          Z = ((G1 * (P / std::sqrt((nu + s) * 0.5))) / T) * kKappa;
          o.ewu[at] = (o.ew[at] * h) / (a + 1) + Z / std::sqrt(a + 1);
        } else {
          Z = (G1 * ((P / T) * kKappa)) / std::sqrt((nu + s) * 0.5);
          o.ewu[at] = (h / (a + 1)) * o.ew[at] + Z / std::sqrt(a + 1);
        }
        o.ewu2[at] = ((h / (a + 1)) * (h / (a + 1))) * o.ew[at] + 1.0 / (a + 1) +
                     ((Z * h) / (a + 1)) / std::sqrt(a + 1);
        if (latent) {
          // The gamma argument needs p + nu above 1, which holds here because p is at least 1 and
          // the smallest dof in the models is 1.5.
          const double G2 = std::exp(lg(((pd + nu) - 1.0) * 0.5) - lg((pd + nu) * 0.5));
          o.el[at] = ((((P / T) * kKappa) * G2) * std::sqrt((s + nu) * 0.5)) /
                         std::sqrt(a + 1) + h / (a + 1);
        }
      }
      // Stands outside the density guard: an underflowing observation has zero moments but still
      // gets its dof term, unless the flag is 3.
      o.dt[at] = 0.0;
      if (m.flag[k] != 3)
        o.dt[at] = dg((pd + nu) * 0.5) + (-std::log((d + nu) * 0.5) - (pd + nu) / (d + nu));
    }
  }
  return 0;
}

// Builds scale * (A A' / p + 0.3 I). The diagonal term keeps every eigenvalue at or above 0.3 *
// scale up to rounding, so a scale of 0.5 gives at least about 0.15.
Vec spd(std::mt19937_64 &rng, int p, double scale) {
  std::normal_distribution<double> nd;
  Vec a(p * p), s(p * p);
  for (double &v : a) v = nd(rng);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      double t = 0;
      for (int k = 0; k < p; ++k) t += a[i + k * p] * a[j + k * p];
      s[i + j * p] = scale * (t / p + (i == j ? 0.3 : 0.0));
    }
  return s;
}

Model random_model(const std::string &name, unsigned seed, int n, int p, int g,
                   double dscale) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> nd;
  std::uniform_real_distribution<double> ud(2.5, 30.0);
  Model m{name, n, p, g, Vec(n * p), Vec(p * g), Vec(p * p * g), Vec(g),
          Vec(p * g), std::vector<int>(g, 1)};
  // All draws come from one generator in a fixed order: x, mu, delta, then sigma and dof for each
  // component. One more draw in between changes everything after it.
  for (double &v : m.x) v = 2.0 * nd(rng);
  for (double &v : m.mu) v = nd(rng);
  for (double &v : m.delta) v = dscale * nd(rng);
  for (int k = 0; k < g; ++k) {
    Vec s = spd(rng, p, 0.5 + k);
    std::copy(s.begin(), s.end(), m.sigma.begin() + k * p * p);
    m.dof[k] = ud(rng);
  }
  // Must follow the copy of the full matrices above, which would otherwise overwrite the marker.
  // An algorithm that read below the diagonal would give wildly different results.
  for (int k = 0; k < g; ++k)
    for (int c = 0; c < p; ++c)
      for (int r = c + 1; r < p; ++r) m.sigma[r + c * p + k * p * p] = -1e30;
  return m;
}

// The model with non-finite data must stay last, because finite_models() removes the last element
// without looking at it.
std::vector<Model> models() {
  std::vector<Model> v;
  v.push_back(random_model("p3g2", 21, 300, 3, 2, 1.0));
  v.push_back(random_model("p1g3", 22, 40, 1, 3, 2.0));
  {
    Model m = random_model("p4g2 far skew, dofflag 3", 23, 260, 4, 2, 8.0);
    // Only the second component has flag 3, so the first still supplies the nonzero dof terms that
    // the test of the density guard counts.
    m.flag[1] = 3;
    // Lower than random_model ever draws, so the tail is heavier, yet x = -1e100 still underflows:
    // with a squared distance near 1e200 the log-density is about -(4 + 1.5) / 2 * 460, or -1265,
    // and exp gives 0 below about -745.
    m.dof[0] = 1.5;
    // An observation so far out that its density underflows to 0.
    for (int j = 0; j < 4; ++j) m.x[7 + j * m.n] = -1e100;
    v.push_back(m);
  }
  v.push_back(random_model("p2g2 no skew", 24, 30, 2, 2, 0.0));
  {
    Model m = random_model("p3 repaired variable", 25, 50, 3, 2, 1.0);
    // Clears the row and column of the last variable in the first component only, which makes that
    // matrix singular; the second component stays regular.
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
    // Observation 260 of 270, so that a non-finite value also occurs near the end of the data and
    // not only in the first rows.
    m.x[260 + 2 * m.n] = -std::numeric_limits<double>::infinity();
    v.push_back(m);
  }
  return v;
}

std::vector<Model> finite_models() {
  std::vector<Model> v = models();
  v.pop_back();
  return v;
}

// Checks the three density routines against ref_density. denmst_ and denmst2_ share the plain
// variant; denmst3_ has its own and also forms the posteriors.
TEST(SkewTAudit, DensitiesBitForBit) {
  for (const Model &c : models()) {
    const int ng = c.n * c.g;
    for (bool latent : {false, true}) {
      Moments want;
      const int st = ref_density(c, want, latent);
      ASSERT_EQ(0, st) << c.name;
      Model m = c;
      // Filled with -7 so that an element the routine fails to write shows up as a mismatch.
      Moments got{Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7), Vec(ng, -7)};
      int err = -1;
      if (!latent) {
        denmst2_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
                 m.dof.data(), m.delta.data(), got.ld.data(), got.ew.data(),
                 got.dt.data(), got.ewu.data(), got.ewu2.data(), &err,
                 m.flag.data());
        Vec l1(ng, -7);
        int e1 = -1;
        denmst_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
                m.dof.data(), m.delta.data(), l1.data(), &e1);
        ASSERT_EQ(0, e1) << c.name;
        expect_bits(want.ld, l1, c.name + " denmst_ logden");
      } else {
        Vec pro(c.g, 1.0 / c.g);
        double ll = -5;
        denmst3_(m.x.data(), &m.n, &m.p, &m.g, pro.data(), m.mu.data(),
                 m.sigma.data(), m.dof.data(), m.delta.data(), got.ld.data(),
                 got.ew.data(), got.dt.data(), got.ewu.data(), got.ewu2.data(),
                 got.el.data(), &ll, &err, m.flag.data());
        double rl = 0.0;
        int n = c.n, g = c.g, e3 = -1;
        // Replaces the log-densities in want.ld by posterior probabilities, as denmst3_ does in
        // its own output array, so the later comparison of ld is one of tau in this pass.
        gettau_(want.ld.data(), pro.data(), &rl, &n, &g, &e3);
        // Whatever nonzero status gettau_ gives, denmst3_ reports 23. Non-finite data may lead
        // there, and the arrays are compared all the same.
        ASSERT_EQ(e3 == 0 ? 0 : 23, err) << c.name;
        EXPECT_TRUE(same(rl, ll)) << c.name;
        expect_bits(want.el, got.el, c.name + " elatent");
      }
      if (!latent) {
        ASSERT_EQ(0, err) << c.name;
      }
      const std::string nm = c.name + (latent ? " (denmst3_)" : " (denmst2_)");
      expect_bits(want.ld, got.ld, nm + " logden/tau");
      expect_bits(want.ew, got.ew, nm + " eweight");
      expect_bits(want.dt, got.dt, nm + " dofterm");
      expect_bits(want.ewu, got.ewu, nm + " eweightu");
      expect_bits(want.ewu2, got.ewu2, nm + " eweightu2");
      if (c.name.find("far skew") != std::string::npos) {
        // The case reaches the density guard: some underflowing densities.
        int zero = 0;
        // Counts entries with a zero weight but a nonzero dof term, the mark of an observation
        // stopped by the guard. Components with flag 3 cannot count, as their dof term is 0
        // anyway.
        for (int i = 0; i < ng; ++i) zero += want.ew[i] == 0.0 && want.dt[i] != 0.0;
        EXPECT_GT(zero, 0) << nm;
      }
    }
  }
}

struct Stepped {
  Vec tau, ew, dt, ewu, ewu2, sumtau, sumew, sumewu2, dofconst, pro;
  double loglik;
};

// Takes the model by value because the routine wants non-const pointers. The proportions start at
// 1 / g and come back as the updated ones.
Stepped estep(Model m) {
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

TEST(SkewTAudit, EStepBitForBit) {
  for (const Model &c : finite_models()) {
    Moments mo;
    ASSERT_EQ(0, ref_density(c, mo, false)) << c.name;
    Vec pro(c.g, 1.0 / c.g);
    double ll = 0.0;
    int n = c.n, g = c.g, err = -1;
    // From here on mo.ld holds posterior probabilities, which the sums below use as weights.
    gettau_(mo.ld.data(), pro.data(), &ll, &n, &g, &err);
    ASSERT_EQ(0, err) << c.name;
    Vec st(g), sw(g), su(g), sd(g), np(g);
    for (int k = 0; k < g; ++k) {
      double a = 0, b = 0, e = 0, f = 0;
      for (int i = 0; i < n; ++i) {
        const int at = i + k * n;
        a = a + mo.ld[at];
        b = b + mo.ld[at] * mo.ew[at];
        e = e + mo.ld[at] * mo.ewu2[at];
        f = f + mo.ld[at] * mo.dt[at];
      }
      st[k] = a; sw[k] = b; su[k] = e; sd[k] = f;
      // A component weight below 2 gives proportion 0; exactly 2 is kept. With n = 40, a sum of
      // 1.9 gives 0 and a sum of 2 gives 0.05.
      np[k] = a < 2.0 ? 0.0 : a / n;
    }
    Stepped s = estep(c);
    expect_bits(mo.ld, s.tau, c.name + " tau");
    expect_bits(st, s.sumtau, c.name + " sumtau");
    expect_bits(sw, s.sumew, c.name + " sumeweight");
    expect_bits(su, s.sumewu2, c.name + " sumeweightu2");
    expect_bits(sd, s.dofconst, c.name + " dofconst");
    expect_bits(np, s.pro, c.name + " pro");
    EXPECT_TRUE(same(ll, s.loglik)) << c.name;
  }
}

// Undivided scatter sum for one pair of variables. The four terms of an observation are combined
// first and then multiplied by tau once, and that order decides the last bits.
double scat(const Model &m, const Stepped &s, int k, int a, int b) {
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

// Undivided location sum M, which uses the delta in m, and skewness sum D, which uses its mu. In D
// the product tau * ewu is formed first.
void loc(const Model &m, const Stepped &s, int k, int j, double &M, double &D) {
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

TEST(SkewTAudit, MStepBitForBit) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    std::vector<std::pair<std::string, Stepped>> variants{{"", s}};
    // The altered weights go into elements 0 and 1, so two components are needed.
    if (c.g >= 2) {
      Stepped t = s;
      // Both 2.0 and NaN fail the comparison < 2.0, so these components are estimated in full. The
      // NaN then reaches sigma, which is divided by sumtau, but not mu or delta, which have other
      // divisors.
      t.sumtau[0] = 2.0;
      t.sumtau[1] = std::numeric_limits<double>::quiet_NaN();
      variants.push_back({" (weights 2 and NaN)", t});
      Stepped u = s;
      // Below the threshold, so sigma, mu and delta of this component must all come out as 0.
      u.sumtau[1] = 1.75;
      variants.push_back({" (weight 1.75)", u});
    }
    const int p = c.p, g = c.g;
    for (auto &vs : variants) {
      const Stepped &w = vs.second;
      const std::string name = c.name + vs.first;
      Vec sig(p * p * g), mu(p * g), del(p * g);
      for (int k = 0; k < g; ++k) {
        for (int b = 0; b < p; ++b)
          for (int a = 0; a <= b; ++a) {
            // All three estimates use the mu and delta held in c, that is the entry values.
            // Computing sigma from the new location would give different numbers.
            const double v = w.sumtau[k] < 2.0 ? 0.0 : scat(c, w, k, a, b) / w.sumtau[k];
            sig[a + b * p + k * p * p] = sig[b + a * p + k * p * p] = v;
          }
        for (int j = 0; j < p; ++j) {
          double M, D;
          loc(c, w, k, j, M, D);
          mu[j + k * p] = w.sumtau[k] < 2.0 ? 0.0 : M / w.sumew[k];
          del[j + k * p] = w.sumtau[k] < 2.0 ? 0.0 : D / w.sumewu2[k];
        }
      }
      Model m = c;
      Stepped z = w;
      int cov = 3;
      // Starts at 4.0 so that the zeros of a component below the threshold have to be written by
      // the routine.
      Vec gs(p * p * g, 4.0);
      mstepmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, z.tau.data(), z.ew.data(),
                z.ewu.data(), z.ewu2.data(), z.sumtau.data(), z.sumew.data(),
                z.sumewu2.data(), m.mu.data(), gs.data(), m.delta.data());
      expect_bits(sig, gs, name + " sigma");
      expect_bits(mu, m.mu, name + " mu");
      expect_bits(del, m.delta, name + " delta");
    }
  }
}

// Uses the same scat and loc as the M-step test, but with no division and no threshold: a
// component with weight below 2 keeps its sums.
TEST(SkewTAudit, ClassificationSumsBitForBit) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    const int p = c.p, g = c.g;
    Vec sc(p * p * g), ls(p * g), ss(p * g);
    for (int k = 0; k < g; ++k) {
      for (int b = 0; b < p; ++b)
        for (int a = 0; a <= b; ++a)
          sc[a + b * p + k * p * p] = sc[b + a * p + k * p * p] = scat(c, s, k, a, b);
      for (int j = 0; j < p; ++j) loc(c, s, k, j, ls[j + k * p], ss[j + k * p]);
    }
    Model m = c;
    Vec gl(p * g), gk(p * g), gc(p * p * g);
    scaestepmst_(m.x.data(), &m.n, &m.p, &m.g, s.tau.data(), s.ew.data(),
                 s.ewu.data(), s.ewu2.data(), m.mu.data(), m.delta.data(),
                 gl.data(), gk.data(), gc.data());
    expect_bits(sc, gc, c.name + " scatsum");
    expect_bits(ls, gl, c.name + " locsum");
    expect_bits(ss, gk, c.name + " skewsum");
  }
}

}  // namespace

namespace {

// The drivers against their loops written out over the exported steps.
struct Fit {
  // start_fit fills this by position, so the order of the fields and the order of its initialisers
  // must change together.
  Vec pro, mu, sigma, dof, delta, tau, ew, dt, ewu, ewu2, sumtau, sumew,
      sumewu2, dofconst, ls, ss, sc, trace;
  double loglik;
  int error;
};

Fit start_fit(const Model &c, int itmax) {
  const int ng = c.n * c.g, pg = c.p * c.g, g = c.g;
  // The start values -1, -9, -4 and -3 are markers: an array that the written-out loop leaves
  // alone must be left alone by the driver too. The trace has at least one element even when itmax
  // is 0.
  return Fit{Vec(g, 1.0 / g), c.mu, c.sigma, c.dof, c.delta, Vec(ng, -1),
             Vec(ng, -1), Vec(ng, -1), Vec(ng, -1), Vec(ng, -1), Vec(g, -1),
             Vec(g, -1), Vec(g, -1), Vec(g, -1), Vec(pg, -1), Vec(pg, -1),
             Vec(pg * c.p, -1), Vec(itmax > 0 ? itmax : 1, -9.0), -4.0, -3};
}

// Compares every field, also after a failure, so the state a driver leaves on an early way out is
// checked as well.
void same_fit(const Fit &a, const Fit &b, const std::string &nm) {
  EXPECT_EQ(a.error, b.error) << nm;
  EXPECT_TRUE(same(a.loglik, b.loglik)) << nm;
  const std::vector<std::pair<const char *, std::pair<const Vec *, const Vec *>>> all{
      {"pro", {&a.pro, &b.pro}}, {"mu", {&a.mu, &b.mu}},
      {"sigma", {&a.sigma, &b.sigma}}, {"dof", {&a.dof, &b.dof}},
      {"delta", {&a.delta, &b.delta}}, {"tau", {&a.tau, &b.tau}},
      {"eweight", {&a.ew, &b.ew}}, {"dofterm", {&a.dt, &b.dt}},
      {"eweightu", {&a.ewu, &b.ewu}}, {"eweightu2", {&a.ewu2, &b.ewu2}},
      {"sumtau", {&a.sumtau, &b.sumtau}}, {"sumeweight", {&a.sumew, &b.sumew}},
      {"sumeweightu2", {&a.sumewu2, &b.sumewu2}},
      {"dofconst", {&a.dofconst, &b.dofconst}}, {"locsum", {&a.ls, &b.ls}},
      {"skewsum", {&a.ss, &b.ss}}, {"scatsum", {&a.sc, &b.sc}},
      {"lktrace", {&a.trace, &b.trace}}};
  for (auto &e : all) expect_bits(*e.second.first, *e.second.second, nm + " " + e.first);
}

// A null clust selects the unlabelled E-step. The results go into w, while m supplies only the
// data and the sizes.
void estep_into(Model &m, Fit &w, int *flag, const int *clust, int *st) {
  if (clust)
    estepmstda_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
                w.sigma.data(), w.dof.data(), w.delta.data(), w.tau.data(),
                w.ew.data(), w.dt.data(), w.ewu.data(), w.ewu2.data(),
                w.sumtau.data(), w.sumew.data(), w.sumewu2.data(),
                w.dofconst.data(), &w.loglik, const_cast<int *>(clust), st, flag);
  else
    estepmst_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
              w.sigma.data(), w.dof.data(), w.delta.data(), w.tau.data(),
              w.ew.data(), w.dt.data(), w.ewu.data(), w.ewu2.data(),
              w.sumtau.data(), w.sumew.data(), w.sumewu2.data(),
              w.dofconst.data(), &w.loglik, st, flag);
}

// M-step followed by the update of the degrees of freedom, which works from sumtau and dofconst of
// the E-step just done. upper differs between the drivers: 200 for emmst_, 50 for emmstda_.
void mstep_into(Model &m, Fit &w, int cov, double upper) {
  mstepmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(), w.ew.data(),
            w.ewu.data(), w.ewu2.data(), w.sumtau.data(), w.sumew.data(),
            w.sumewu2.data(), w.mu.data(), w.sigma.data(), w.delta.data());
  getdof_(&m.n, &m.g, w.sumtau.data(), w.dofconst.data(), w.dof.data(), &upper);
}

TEST(SkewTAudit, DriversFollowTheirLoops) {
  std::set<int> seen;  // statuses reached (labelled fit: 100 + status)
  // The second model loses its components along the way, so that some
  // E-step fails (status 13, or 3 in the labelled fit) after a few iterations.
  for (const Model &base : {random_model("p2g2", 41, 120, 2, 2, 1.0),
                            random_model("p1g2 n=2", 42, 2, 1, 2, 1.0)}) {
  std::vector<int> clust(base.n);
  for (int i = 0; i < base.n; ++i) clust[i] = base.x[i] > 0 ? 1 : 2;
  if (base.n > 5) clust[5] = 7;  // in no component
  if (base.n == 2) clust = {1, 2};  // two singletons: the start-up fails
  std::vector<int> ones(base.g, 1);
  // Covers no iteration at all, runs too short for a convergence test, the two limits around its
  // first use at 20 and 21, and one run long enough to converge.
  for (int itmax : {0, 1, 7, 20, 21, 45}) {
    for (double eps : {1e-2, 1e-9}) {
      const std::string nm = base.name + " itmax " + std::to_string(itmax) +
                             " eps " + std::to_string(eps);
      Model m = base;
      int cov = 4, it = itmax;
      double e = eps;
      Fit got = start_fit(m, itmax), want = start_fit(m, itmax);
      emmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, got.pro.data(), got.mu.data(),
             got.sigma.data(), got.dof.data(), got.delta.data(), got.tau.data(),
             got.ew.data(), got.dt.data(), got.ewu.data(), got.ewu2.data(),
             got.sumtau.data(), got.sumew.data(), got.sumewu2.data(),
             got.dofconst.data(), &got.loglik, got.trace.data(), &got.error,
             &it, &e);
      {
        Fit &w = want;
        // Clears itmax elements only, so with itmax 0 the single trace element keeps its -9.
        for (int i = 0; i < itmax; ++i) w.trace[i] = 0.0;
        w.error = 0;
        // Has no bound of its own: the limit test inside ends it at j = itmax - 1 at the latest.
        for (int j = 0; itmax > 0; ++j) {
          int st = -1;
          estep_into(m, w, ones.data(), nullptr, &st);
          // The unlabelled driver shifts the E-step status by 10, so 3 becomes 13. The M-step is
          // skipped and the trace keeps a 0 for this iteration.
          if (st != 0) { w.error = st + 10; break; }
          // Stored before the M-step: the likelihood belongs to the parameters the iteration
          // started with.
          w.trace[j] = w.loglik;
          mstep_into(m, w, cov, 200.0);
          // Comes before the convergence test, so the last permitted iteration always reports 1.
          // With itmax 20 convergence can never be reported; with 21 it can only at j = 19.
          if (j == itmax - 1) { w.error = 1; break; }
          if (j >= std::min(19, itmax - 1)) {
            const double *l = w.trace.data();
            // Needs a small relative change both over ten iterations and over the last one. With a
            // likelihood of -200 and eps 1e-2, both changes must be below 2.
            if (std::fabs(l[j - 10] * eps) > std::fabs(l[j - 10] - l[j]) &&
                std::fabs(eps * l[j - 1]) > std::fabs(l[j - 1] - l[j]))
              break;
          }
        }
      }
      same_fit(want, got, nm + " emmst_");
      seen.insert(want.error);

      Fit gd = start_fit(m, itmax), wd = start_fit(m, itmax);
      emmstda_(m.x.data(), &m.n, &m.p, &m.g, &cov, gd.pro.data(), gd.mu.data(),
               gd.sigma.data(), gd.dof.data(), gd.delta.data(), gd.tau.data(),
               gd.ew.data(), gd.dt.data(), gd.ewu.data(), gd.ewu2.data(),
               gd.sumtau.data(), gd.sumew.data(), gd.sumewu2.data(),
               gd.dofconst.data(), gd.ls.data(), gd.ss.data(), gd.sc.data(),
               &gd.loglik, gd.trace.data(), clust.data(), &it, &e, &gd.error);
      {
        Fit &w = wd;
        w.error = 0;
        w.loglik = 0.0;
        int niter = 20;
        initmst_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.pro.data(), w.mu.data(),
                 w.sigma.data(), w.dof.data(), w.delta.data(), w.tau.data(),
                 w.ew.data(), w.dt.data(), w.ewu.data(), w.ewu2.data(),
                 w.sumtau.data(), w.sumew.data(), w.sumewu2.data(),
                 w.dofconst.data(), w.ls.data(), w.ss.data(), w.sc.data(),
                 &w.loglik, clust.data(), &w.error, &niter);
        bool sums = w.error == 0;
        // A start-up failure is reported as its status plus 4, so 3 becomes 7, and neither the
        // iterations nor the final sums are run.
        if (!sums) w.error = w.error + 4;
        if (sums && itmax > 0) {
          for (int j = 0; j < itmax; ++j) w.trace[j] = 0.0;
          // Counts from 1 here, so the current likelihood is trace[j - 1].
          for (int j = 1; j <= itmax; ++j) {
            int st = -1;
            estep_into(m, w, ones.data(), clust.data(), &st);
            // Unlike in emmst_, the E-step status is passed on unshifted. The final sums are
            // skipped as well.
            if (st != 0) { w.error = st; sums = false; break; }
            w.trace[j - 1] = w.loglik;
            mstep_into(m, w, cov, 50.0);
            // Does not leave the loop, but the convergence test below cannot undo the status: a
            // fit that converges exactly at the limit still reports 1.
            if (j >= itmax) w.error = 1;
            // First true at j = 21, one iteration later than in emmst_, and never for itmax up to
            // 20. As the last iteration already has status 1, status 0 after iterating needs itmax
            // of at least 22.
            if (j > std::min(itmax, 20)) {
              const double a = w.trace[j - 11], cc = w.trace[j - 2], b = w.trace[j - 1];
              if (std::fabs(a) * eps > std::fabs(a - b) &&
                  std::fabs(cc) * eps > std::fabs(cc - b))
                break;
            }
          }
        }
        // Also runs when itmax is 0, on the start-up values. After iterations it combines the last
        // E-step with the mu and delta of the M-step that followed.
        if (sums)
          scaestepmst_(m.x.data(), &m.n, &m.p, &m.g, w.tau.data(), w.ew.data(),
                       w.ewu.data(), w.ewu2.data(), w.mu.data(), w.delta.data(),
                       w.ls.data(), w.ss.data(), w.sc.data());
      }
      same_fit(wd, gd, nm + " emmstda_");
      // Shifted by 100 to keep the two drivers' statuses apart in one set.
      seen.insert(100 + wd.error);
    }
  }
  }
  // Every way out was taken: convergence, the limit, a failing E-step
  // and (labelled) a failing start-up.
  EXPECT_EQ(std::set<int>({0, 1, 13, 100, 101, 107}), seen);
}

}  // namespace

