// Skew-normal family, bit for bit against a plain per-observation rendering
// of each algorithm: reference-BLAS loops (dcopy, daxpy, dgemv 'N' with
// beta 0, ddot, each a single running sum from the first element) and the
// library's own factorisation and special functions, with every order of
// operations as the routines document it.  Cases cover several blocks of
// observations, repaired variables, floored and NaN Phi arguments and the
// 2.0 thresholds.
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
#include "velkora_skewnormal.h"

namespace {

using Vec = std::vector<double>;
// Log 2 pi as this family rounds it. The closest double prints as 1.8378770664093453, and putting
// that here would shift the last bits of each log-density and fail the bit comparison.
constexpr double kL2pi = 1.837877066409345;
// Single-precision 1e-4 widened to double: the variance ref_density gives a variable that the
// factorisation reports as repaired.
constexpr double kRep = 9.999999747378752e-05;

// Equal bits, or both NaN (the payload of a NaN is not part of the contract).
bool same(double a, double b) {
  // memcmp tells 0.0 from -0.0, which == would accept as equal; the second half lets in NaN pairs
  // whose bits differ.
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Stops at the first differing element. A fatal assertion in a void helper leaves just the helper,
// so the calling test goes on to its next array.
void expect_bits(const Vec &want, const Vec &got, const std::string &what) {
  ASSERT_EQ(want.size(), got.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    ASSERT_TRUE(same(want[i], got[i]))
        << what << " at " << i << ": want " << want[i] << " got " << got[i];
}

// Reference BLAS, one observation at a time.
void gemv_n(int p, const double *a, const double *v, double *y) {
  // Beta 0 means y is cleared, not scaled, so old contents of y (a NaN included) cannot leak in. y
  // must not overlap v, which is still read below.
  for (int i = 0; i < p; ++i) y[i] = 0.0;
  for (int j = 0; j < p; ++j) {
    // The product runs column by column, adding t times column j to y. A zero v[j] is not skipped,
    // so a NaN or infinite entry of a still turns y into NaN.
    const double t = 1.0 * v[j];
    for (int i = 0; i < p; ++i) y[i] = y[i] + t * a[i + j * p];
  }
}
// One running sum from the first element. Splitting it into partial sums gives the same value
// mathematically but other last bits.
double ddot(int p, const double *a, const double *b) {
  double s = 0.0;
  for (int i = 0; i < p; ++i) s = s + a[i] * b[i];
  return s;
}

// All arrays are column-major: x is n by p, mu and delta are p by g, sigma is g consecutive p by p
// matrices. Entry (r, c) of component k is sigma[r + c * p + k * p * p].
struct Model {
  std::string name;
  int n, p, g;
  Vec x, mu, sigma, delta;
};

// Literal skew-normal density with moments; returns the status.
int ref_density(const Model &m, Vec &ld, Vec &ew, Vec &ew2) {
  // Works per component in two factorisations: Sigma first, to find failures and variables to
  // repair, then Omega = Sigma + delta delta^T, from which the density and moments follow. On a
  // nonzero status it returns at once and leaves later components unfilled.
  int p = m.p;
  const int n = m.n;
  Vec s(p * p), om(p * p), a(p * p), dc(p), b(p), r(p), sv(p);
  std::vector<int> rep(p);
  for (int k = 0; k < m.g; ++k) {
    const double *sk = &m.sigma[k * p * p], *dk = &m.delta[k * p],
                 *muk = &m.mu[k * p];
    // Copies just the upper triangle, since random_model puts 1e30 below the diagonal. The copy
    // also lets the repair change s without touching the model.
    for (int c = 0; c < p; ++c)
      for (int rr = 0; rr <= c; ++rr) s[rr + c * p] = sk[rr + c * p];
    double det = 0;
    int info = 0, nrep = 0;
    // This call matters for info, nrep and rep; its a and det are overwritten by the factorisation
    // of Omega below. Failure here gives status 11, failure on Omega 22.
    inverse3_(s.data(), a.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 11;
    // Entries of rep are used as zero-based variable numbers. The row and column are cleared
    // first, diagonal included, so kRep has to be stored after that loop.
    for (int t = 0; t < nrep; ++t) {
      const int c = rep[t];
      for (int j = 0; j < p; ++j) s[c + j * p] = s[j + c * p] = 0.0;
      s[c + c * p] = kRep;
    }
    // Omega is built from the repaired s, so a repaired variable c has delta_c^2 + kRep on its
    // diagonal.
    for (int c = 0; c < p; ++c)
      for (int rr = 0; rr <= c; ++rr) om[rr + c * p] = dk[c] * dk[rr] + s[rr + c * p];
    inverse3_(om.data(), a.data(), &det, &p, &info, &nrep, rep.data());
    if (info != 0) return 22;
    // Half of p log 2 pi plus half the log determinant of Omega. For p = 1, Sigma = 1, delta = 1,
    // Omega is 2 and ck is about 0.9189 + 0.3466 = 1.2655.
    const double ck = (static_cast<double>(p) * kL2pi) * 0.5 + std::log(det) * 0.5;
    for (int j = 0; j < p; ++j) dc[j] = dk[j];
    gemv_n(p, a.data(), dc.data(), b.data());
    // q is delta^T Omega^-1 delta, because a acts as an inverse factor of Omega. For p = 1 it is
    // delta^2 / (delta^2 + Sigma), so it nears 1 as the skewness dominates, and 1 - q may round to
    // 0.
    const double q = ddot(p, b.data(), b.data());
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < p; ++j) r[j] = m.x[i + j * n];
      // Written as a daxpy with factor -1.0, after the row of x has been gathered into contiguous
      // storage.
      for (int j = 0; j < p; ++j) r[j] = r[j] + -1.0 * muk[j];
      gemv_n(p, a.data(), r.data(), sv.data());
      // mm is the squared Mahalanobis distance under Omega; o, next, is the same form between
      // delta and x - mu.
      const double mm = ddot(p, sv.data(), sv.data());
      const double o = ddot(p, b.data(), sv.data());
      const double t = std::sqrt(1.0 - q);
      double aa = o / t;
      // Floors the Phi argument. With p = 1, Sigma = delta = 1 and x - mu = -100, o is -50, t
      // about 0.7071, and o/t about -70.7 becomes -10. A NaN compares false and passes through
      // unchanged, so keep the comparison in this form.
      if (aa < -10.0) aa = -10.0;
      const double u = mvphin_(&aa);
      // The log of 2 Phi is taken as log(u + u), and the whole sum is negated at the end.
      // Regrouping the terms changes the rounding.
      ld[i + k * n] = -((0.5 * mm - std::log(u + u)) + ck);
      // R is the ratio phi/Phi at the floored argument, while o stays unfloored. That is why ew
      // can become negative for observations far out.
      const double R = dnbypn_(&aa);
      ew[i + k * n] = o + R * t;
      // Uses 1 - q rather than t * t, which may round differently. With zero skewness o and q are
      // 0 and the result is exactly 1.
      ew2[i + k * n] = (o * o + (1.0 - q)) + o * (R * t);
    }
  }
  return 0;
}

// Returns scale * (A A^T / p + 0.3 I). The ridge keeps the matrix positive definite even when A is
// close to singular.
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

// The draws come in the order x, mu, delta, then sigma by component; reordering them changes the
// data behind each seed. dscale multiplies delta, so 0 gives a model without skewness.
Model random_model(const std::string &name, unsigned seed, int n, int p, int g,
                   double dscale) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> nd;
  Model m{name, n, p, g, Vec(n * p), Vec(p * g), Vec(p * p * g), Vec(p * g)};
  for (double &v : m.x) v = 2.0 * nd(rng);
  for (double &v : m.mu) v = nd(rng);
  for (double &v : m.delta) v = dscale * nd(rng);
  for (int k = 0; k < g; ++k) {
    // The scale grows with the component: 0.5, 1.5, 2.5 and so on.
    Vec s = spd(rng, p, 0.5 + k);
    std::copy(s.begin(), s.end(), m.sigma.begin() + k * p * p);
  }
  // Garbage below the diagonal: never read.
  for (int k = 0; k < g; ++k)
    for (int c = 0; c < p; ++c)
      for (int r = c + 1; r < p; ++r) m.sigma[r + c * p + k * p * p] = 1e30;
  return m;
}

// The model with non-finite data must stay last, because finite_models drops the last entry. "far
// skew" in a name is also matched by DensityBitForBit.
std::vector<Model> models() {
  std::vector<Model> v;
  v.push_back(random_model("p3g2", 11, 300, 3, 2, 1.0));
  v.push_back(random_model("p1g3", 12, 40, 1, 3, 2.0));
  {
    // A few observations far on the negative side of delta: o/t < -10.
    Model m = random_model("p5g1 far skew", 13, 270, 5, 1, 6.0);
    // Puts row i at mu - (10 + 10 i) delta, so row 0 sits 10 deltas away and row 4 sits 50. Then o
    // is -(10 + 10 i) q, and row 0 already passes the floor once q exceeds about 0.618.
    for (int i = 0; i < 5; ++i)
      for (int j = 0; j < 5; ++j)
        m.x[i + j * m.n] = m.mu[j] - (10.0 + 10 * i) * m.delta[j];
    v.push_back(m);
  }
  v.push_back(random_model("p2g2 no skew", 14, 30, 2, 2, 0.0));
  {
    Model m = random_model("p3 repaired variable", 15, 50, 3, 2, 1.0);
    // Clears row and column 1 of the first component, leaving a zero variance that has to be
    // repaired; the second component stays regular.
    for (int j = 0; j < 3; ++j) m.sigma[1 + j * 3] = m.sigma[j + 1 * 3] = 0.0;
    v.push_back(m);
  }
  {
    Model m = random_model("p1 tiny variance", 16, 20, 1, 2, 0.5);
    // Changes the first component alone: its variance is small enough to be replaced by kRep.
    m.sigma[0] = 1e-8;
    v.push_back(m);
  }
  {
    // Non-finite data: a NaN and an infinite observation, computed term for
    // term like the rest.
    Model m = random_model("p3g2 non-finite data", 17, 270, 3, 2, 1.0);
    // The three bad values sit in different rows and different variables: row 0, row 1 and row
    // 260.
    m.x[0] = std::numeric_limits<double>::quiet_NaN();
    m.x[1 + m.n] = std::numeric_limits<double>::infinity();
    m.x[260 + 2 * m.n] = -std::numeric_limits<double>::infinity();
    v.push_back(m);
  }
  return v;
}

// For the tests of the steps, which require status 0 from the E-step before they compare anything.
std::vector<Model> finite_models() {
  std::vector<Model> v = models();
  v.pop_back();
  return v;
}

TEST(SkewNormalAudit, DensityBitForBit) {
  for (const Model &c : models()) {
    const int ng = c.n * c.g;
    Vec ld(ng), ew(ng), ew2(ng);
    const int want = ref_density(c, ld, ew, ew2);
    Model m = c;
    // The outputs start at -7, so an element the routine leaves unwritten shows up as a mismatch.
    Vec gl(ng, -7.0), ge(ng, -7.0), ge2(ng, -7.0), gl1(ng, -7.0);
    int err = -1, err1 = -1;
    denmsn2_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
             m.delta.data(), gl.data(), ge.data(), ge2.data(), &err);
    denmsn_(m.x.data(), &m.n, &m.p, &m.g, m.mu.data(), m.sigma.data(),
            m.delta.data(), gl1.data(), &err1);
    // Status goes first: after a failure the reference arrays are only partly filled and comparing
    // them would mean little.
    ASSERT_EQ(want, err) << c.name;
    ASSERT_EQ(want, err1) << c.name;
    expect_bits(ld, gl, c.name + " logden");
    expect_bits(ld, gl1, c.name + " denmsn_ logden");
    expect_bits(ew, ge, c.name + " ew");
    expect_bits(ew2, ge2, c.name + " ew2");
    if (c.name.find("far skew") != std::string::npos) {
      // The case reaches the floor: log 2 Phi(-10) in some log-densities.
      int floored = 0;
      // A negative ew proves the floor was used. Without it, o + R t is the mean of a normal
      // truncated to positive values; at -10 the ratio R is about 10.098, so ew drops below 0 once
      // o/t is under about -10.098.
      for (int i = 0; i < ng; ++i) floored += ew[i] < 0.0;
      EXPECT_GT(floored, 0) << c.name;
    }
  }
}

// Weights, moments and sums for the steps: the E-step of the model itself.
struct Stepped {
  // tau, ew and ew2 are n by g. sumtau holds the column sums of tau, and sumew2 those of tau *
  // ew2.
  Vec tau, ew, ew2, sumtau, sumew2, pro;
  double loglik;
};

// Takes the model by value because the routine receives mutable pointers. The status check is an
// EXPECT, since a fatal assertion cannot be used in a function returning a value.
Stepped estep(Model m) {
  const int ng = m.n * m.g;
  Stepped s{Vec(ng), Vec(ng), Vec(ng), Vec(m.g), Vec(m.g), Vec(m.g, 1.0 / m.g), 0};
  int err = -1;
  estepmsn_(m.x.data(), &m.n, &m.p, &m.g, s.pro.data(), m.mu.data(),
            m.sigma.data(), m.delta.data(), s.tau.data(), s.ew.data(),
            s.ew2.data(), s.sumtau.data(), s.sumew2.data(), &s.loglik, &err);
  EXPECT_EQ(0, err) << m.name;
  return s;
}

TEST(SkewNormalAudit, EStepBitForBit) {
  for (const Model &c : finite_models()) {
    const int ng = c.n * c.g;
    Vec ld(ng), ew(ng), ew2(ng);
    ASSERT_EQ(0, ref_density(c, ld, ew, ew2)) << c.name;
    Vec pro(c.g, 1.0 / c.g);
    double ll = 0.0;
    int n = c.n, g = c.g, err = -1;
    // gettau_ works in place: ld enters as log-densities and leaves as the posterior
    // probabilities, which is how the sums below read it.
    gettau_(ld.data(), pro.data(), &ll, &n, &g, &err);
    ASSERT_EQ(0, err) << c.name;
    Vec st(c.g), s2(c.g), np(c.g);
    for (int k = 0; k < c.g; ++k) {
      double a = 0.0, b = 0.0;
      for (int i = 0; i < c.n; ++i) {
        a = a + ld[i + k * c.n];
        b = b + ld[i + k * c.n] * ew2[i + k * c.n];
      }
      st[k] = a;
      s2[k] = b;
      // A weight of exactly 2 still counts: with n = 40 it gives 0.05, while 1.5 gives 0.
      np[k] = a >= 2.0 ? a / c.n : 0.0;
    }
    Stepped s = estep(c);
    expect_bits(ld, s.tau, c.name + " tau");
    expect_bits(ew, s.ew, c.name + " ew");
    expect_bits(ew2, s.ew2, c.name + " ew2");
    expect_bits(st, s.sumtau, c.name + " sumtau");
    expect_bits(s2, s.sumew2, c.name + " sumew2");
    expect_bits(np, s.pro, c.name + " pro");
    EXPECT_TRUE(same(ll, s.loglik)) << c.name;
  }
}

// M-step rendered literally (before the structure step, covtype 3).
void ref_mstep(const Model &m, const Stepped &s, Vec &mu, Vec &delta,
               Vec &sigma) {
  const int n = m.n, p = m.p;
  mu = m.mu;
  delta = m.delta;
  for (int k = 0; k < m.g; ++k)
    for (int j = 0; j < p; ++j) {
      // Both updates use the location and skewness from before the step. Feeding the new mu into
      // D, or the new delta into M, would give another algorithm.
      const double m0 = m.mu[j + k * p], d0 = m.delta[j + k * p];
      double D = 0.0, M = 0.0;
      for (int i = 0; i < n; ++i) {
        const double xij = m.x[i + j * n], e = s.ew[i + k * n], t = s.tau[i + k * n];
        D = D + ((xij - m0) * e) * t;
        M = M + (xij - e * d0) * t;
      }
      // Below 2 the component is zeroed. A weight of exactly 2 is updated, and a NaN weight
      // compares false, so it reaches the divisions and makes mu NaN.
      if (s.sumtau[k] < 2.0) {
        mu[j + k * p] = 0.0;
        delta[j + k * p] = 0.0;
      } else {
        mu[j + k * p] = M / s.sumtau[k];
        delta[j + k * p] = D / s.sumew2[k];
      }
    }
  // The -3 fill is a marker; each entry is overwritten because both triangles are stored below.
  sigma.assign(p * p * m.g, -3.0);
  for (int k = 0; k < m.g; ++k)
    for (int jp = 0; jp < p; ++jp)
      for (int j = 0; j <= jp; ++j) {
        double S = 0.0;
        for (int i = 0; i < n; ++i) {
          const double e = s.ew[i + k * n], e2 = s.ew2[i + k * n], t = s.tau[i + k * n];
          // The residuals use the new mu and delta, so the loops above must have finished first.
          const double rj = m.x[i + j * n] - mu[j + k * p];
          const double rjp = m.x[i + jp * n] - mu[jp + k * p];
          const double dj = delta[j + k * p], djp = delta[jp + k * p];
          // The product (rj - e dj)(rjp - e djp) multiplied out, with the first moment for e and
          // the second moment e2 for its square. The grouping is part of what is compared.
          const double br = ((rj * rjp - (e * dj) * rjp) - (e * djp) * rj) + e2 * (dj * djp);
          S = S + t * br;
        }
        // Strictly above 2 here, unlike the location step: a weight of exactly 2 updates mu and
        // delta but gives a zero sigma. NaN also gives zero.
        const double v = s.sumtau[k] > 2.0 ? S / s.sumtau[k] : 0.0;
        sigma[j + jp * p + k * p * p] = v;
        sigma[jp + j * p + k * p * p] = v;
      }
}

TEST(SkewNormalAudit, MStepBitForBit) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    // Thresholds: one component with weight exactly 2, one NaN.
    std::vector<std::pair<std::string, Stepped>> variants{{"", s}};
    if (c.g >= 2) {
      Stepped t = s;
      // Exactly 2 separates the two thresholds: mu and delta are updated, sigma becomes 0.
      t.sumtau[0] = 2.0;
      t.sumtau[1] = std::numeric_limits<double>::quiet_NaN();
      variants.push_back({" (weights 2 and NaN)", t});
      Stepped u = s;
      // Under both thresholds, so mu, delta and sigma of this component all become 0.
      u.sumtau[1] = 1.5;
      variants.push_back({" (weight 1.5)", u});
    }
    for (auto &vs : variants) {
      const std::string name = c.name + vs.first;
      Vec mu, delta, sigma;
      ref_mstep(c, vs.second, mu, delta, sigma);
      // Fresh copies for each variant, since mu and delta are overwritten: the routine reads the
      // old values from them and returns the new ones there.
      Model m = c;
      Stepped w = vs.second;
      int cov = 3;
      // Filled with 5 where the reference uses -3, so an entry neither side writes cannot pass as
      // equal.
      Vec gs(c.p * c.p * c.g, 5.0);
      mstepmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(), w.ew.data(),
                w.ew2.data(), w.sumtau.data(), w.sumew2.data(), m.mu.data(),
                gs.data(), m.delta.data());
      expect_bits(mu, m.mu, name + " mu");
      expect_bits(delta, m.delta, name + " delta");
      expect_bits(sigma, gs, name + " sigma");
    }
  }
}

TEST(SkewNormalAudit, ClassificationSumsBitForBit) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    const int n = c.n, p = c.p;
    Vec ls(p * c.g), ss(p * c.g), sc(p * p * c.g);
    for (int k = 0; k < c.g; ++k) {
      for (int j = 0; j < p; ++j) {
        double a = 0.0, b = 0.0;
        for (int i = 0; i < n; ++i) {
          const double x = c.x[i + j * n], e = s.ew[i + k * n], t = s.tau[i + k * n];
          // The same summands as in the M-step, but taken at the model's own mu and delta and left
          // undivided.
          a = a + (x - c.delta[j + k * p] * e) * t;
          b = b + ((x - c.mu[j + k * p]) * e) * t;
        }
        ls[j + k * p] = a;
        ss[j + k * p] = b;
      }
      for (int jp = 0; jp < p; ++jp)
        for (int j = 0; j <= jp; ++j) {
          double S = 0.0;
          const double dj = c.delta[j + k * p], djp = c.delta[jp + k * p];
          for (int i = 0; i < n; ++i) {
            const double e = s.ew[i + k * n], e2 = s.ew2[i + k * n], t = s.tau[i + k * n];
            const double rj = c.x[i + j * n] - c.mu[j + k * p];
            const double rjp = c.x[i + jp * n] - c.mu[jp + k * p];
            // Four separate additions to the running sum, each with its own multiplication by t.
            // ref_mstep forms one bracket first; the two agree mathematically but not in the last
            // bits.
            S = S + (rj * rjp) * t;
            S = S - ((dj * e) * rjp) * t;
            S = S - ((e * djp) * rj) * t;
            S = S + (e2 * (dj * djp)) * t;
          }
          sc[j + jp * p + k * p * p] = sc[jp + j * p + k * p * p] = S;
        }
    }
    Model m = c;
    Vec gl(p * c.g), gsk(p * c.g), gsc(p * p * c.g);
    scaestepmsn_(m.x.data(), &m.n, &m.p, &m.g, s.tau.data(), s.ew.data(),
                 s.ew2.data(), m.mu.data(), m.delta.data(), gl.data(),
                 gsk.data(), gsc.data());
    expect_bits(ls, gl, c.name + " locsum");
    expect_bits(ss, gsk, c.name + " skewsum");
    expect_bits(sc, gsc, c.name + " scatsum");
  }
}

TEST(SkewNormalAudit, SkewStartBitForBit) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    // Indicators of the largest posterior probability, as the callers pass.
    const int n = c.n, p = c.p, g = c.g;
    Vec tau(n * g, 0.0), st(g, 0.0);
    for (int i = 0; i < n; ++i) {
      // Ties keep the lowest component, because a later one has to be strictly larger.
      int best = 0;
      for (int k = 1; k < g; ++k)
        if (s.tau[i + k * n] > s.tau[i + best * n]) best = k;
      tau[i + best * n] = 1.0;
      st[best] += 1.0;
    }
    Vec want(p * g);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) {
        // Written as a negation so that a NaN count also gives zero skewness; a count of exactly 2
        // does too.
        if (!(st[k] > 2.0)) {
          want[j + k * p] = 0.0;
          continue;
        }
        double T = 0.0;
        for (int i = 0; i < n; ++i) {
          // The indicator is multiplied in before cubing. That is harmless for values 0 and 1, but
          // a fractional tau would be cubed as well.
          const double d = (c.x[i + j * n] - c.mu[j + k * p]) * tau[i + k * n];
          T = T + d * d * d;
        }
        const double sv = (T / st[k]) / c.sigma[j + j * p + k * p * p];
        // Only the size and sign of sv matter: 0.05 gives 0, 0.3 gives 5 and -0.3 gives -5. A NaN
        // fails both comparisons and ends at -5.
        want[j + k * p] = std::fabs(sv) <= 0.1 ? 0.0 : (sv > 0.1 ? 5.0 : -5.0);
      }
    Model m = c;
    Vec got(p * g, 9.0);
    skew_(m.x.data(), &m.n, &m.p, &m.g, tau.data(), st.data(), m.mu.data(),
          m.sigma.data(), got.data());
    expect_bits(want, got, c.name + " delta");
  }
}

}  // namespace

namespace {

// The drivers against their loops written out over the exported steps.
struct Fit {
  // Everything a driver writes, so that a whole run can be compared at once, including arrays it
  // should leave alone.
  Vec pro, mu, sigma, delta, tau, ew, ew2, sumtau, sumew2, ls, ss, sc, trace;
  double loglik;
  int error;
};

Fit start_fit(const Model &c, int itmax) {
  const int ng = c.n * c.g, pg = c.p * c.g;
  // Both sides start from the same markers, so an array written by just one of them is caught. The
  // trace keeps at least one element, which gives a valid pointer when itmax is 0.
  Fit f{Vec(c.g, 1.0 / c.g), c.mu, c.sigma, c.delta, Vec(ng, -1), Vec(ng, -1),
        Vec(ng, -1), Vec(c.g, -1), Vec(c.g, -1), Vec(pg, -1), Vec(pg, -1),
        Vec(pg * c.p, -1), Vec(itmax > 0 ? itmax : 1, -9.0), -4.0, -3};
  return f;
}

void same_fit(const Fit &a, const Fit &b, const std::string &nm) {
  EXPECT_EQ(a.error, b.error) << nm;
  EXPECT_TRUE(same(a.loglik, b.loglik)) << nm;
  expect_bits(a.pro, b.pro, nm + " pro");
  expect_bits(a.mu, b.mu, nm + " mu");
  expect_bits(a.sigma, b.sigma, nm + " sigma");
  expect_bits(a.delta, b.delta, nm + " delta");
  expect_bits(a.tau, b.tau, nm + " tau");
  expect_bits(a.ew, b.ew, nm + " ew");
  expect_bits(a.ew2, b.ew2, nm + " ew2");
  expect_bits(a.sumtau, b.sumtau, nm + " sumtau");
  expect_bits(a.sumew2, b.sumew2, nm + " sumew2");
  expect_bits(a.ls, b.ls, nm + " locsum");
  expect_bits(a.ss, b.ss, nm + " skewsum");
  expect_bits(a.sc, b.sc, nm + " scatsum");
  expect_bits(a.trace, b.trace, nm + " lktrace");
}

TEST(SkewNormalAudit, DriversFollowTheirLoops) {
  // Compared as a whole set at the end, so an unreached status fails the test and so does an
  // unexpected one.
  std::set<int> seen;  // statuses reached (labelled fit: 100 + status)
  // The second model loses its components along the way, so that some
  // E-step fails (status 13, or 3 in the labelled fit) after a few iterations.
  for (const Model &base : {random_model("p2g2", 31, 120, 2, 2, 1.0),
                            random_model("p1g2 n=2", 32, 2, 1, 2, 1.0)}) {
  std::vector<int> clust(base.n);
  // Labels follow the sign of the first variable, since x[i] with i below n is column 0.
  for (int i = 0; i < base.n; ++i) clust[i] = base.x[i] > 0 ? 1 : 2;
  if (base.n > 3) clust[3] = 0;  // in no component
  // 20 and 21 straddle the first convergence check of emmsn_: with 20 the limit stops the run at i
  // = 19, with 21 the check can run there. 0 covers a fit without iterations.
  for (int itmax : {0, 1, 7, 20, 21, 45}) {
    for (double eps : {1e-2, 1e-9}) {
      const std::string nm = base.name + " itmax " + std::to_string(itmax) +
                             " eps " + std::to_string(eps);
      Model m = base;
      int cov = 3, it = itmax;
      double e = eps;
      // emmsn_
      Fit got = start_fit(m, itmax), want = start_fit(m, itmax);
      emmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, got.pro.data(), got.mu.data(),
             got.sigma.data(), got.delta.data(), got.tau.data(), got.ew.data(),
             got.ew2.data(), got.sumtau.data(), got.sumew2.data(), &got.loglik,
             got.trace.data(), &got.error, &it, &e);
      {
        Fit &w = want;
        // Entries after an early stop therefore read 0; with itmax 0 the trace keeps its marker.
        for (int i = 0; i < itmax; ++i) w.trace[i] = 0.0;
        w.error = 0;
        // The condition does not involve i, so the loop ends through one of its breaks.
        for (int i = 0; itmax > 0; ++i) {
          int st = -1;
          estepmsn_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
                    w.sigma.data(), w.delta.data(), w.tau.data(), w.ew.data(),
                    w.ew2.data(), w.sumtau.data(), w.sumew2.data(), &w.loglik, &st);
          // Leaves before the trace entry and the M-step, so the parameters stay those of the
          // previous iteration. An E-step status of 3 is reported as 13.
          if (st != 0) { w.error = st + 10; break; }
          w.trace[i] = w.loglik;
          mstepmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(), w.ew.data(),
                    w.ew2.data(), w.sumtau.data(), w.sumew2.data(), w.mu.data(),
                    w.sigma.data(), w.delta.data());
          // Tested before convergence, so a run that would converge in its last allowed iteration
          // still reports 1.
          if (i == itmax - 1) { w.error = 1; break; }
          // i is below itmax - 1 here, so the check starts at i = 19 and l[i - 10] is at least
          // l[9].
          if (i >= std::min(19, itmax - 1)) {
            const double *l = w.trace.data();
            // Both the change over ten iterations and the latest one must be small. With eps 1e-2
            // and l[i - 10] = -200, the first has to be under 2. The comparisons are strict, so a
            // NaN never counts as converged.
            if (std::fabs(eps * l[i - 10]) > std::fabs(l[i - 10] - l[i]) &&
                std::fabs(eps * l[i - 1]) > std::fabs(l[i - 1] - l[i]))
              break;
          }
        }
      }
      same_fit(want, got, nm + " emmsn_");
      seen.insert(want.error);

      // emmsnda_
      Fit gd = start_fit(m, itmax), wd = start_fit(m, itmax);
      emmsnda_(m.x.data(), &m.n, &m.p, &m.g, &cov, gd.pro.data(), gd.mu.data(),
               gd.sigma.data(), gd.delta.data(), gd.tau.data(), gd.ew.data(),
               gd.ew2.data(), gd.sumtau.data(), gd.sumew2.data(), gd.ls.data(),
               gd.ss.data(), gd.sc.data(), &gd.loglik, gd.trace.data(),
               clust.data(), &it, &e, &gd.error);
      {
        Fit &w = wd;
        w.error = 0;
        w.loglik = 0.0;
        int niter = 20;
        initmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.pro.data(), w.mu.data(),
                 w.sigma.data(), w.delta.data(), w.tau.data(), w.ew.data(),
                 w.ew2.data(), w.sumtau.data(), w.sumew2.data(), w.ls.data(),
                 w.ss.data(), w.sc.data(), &w.loglik, clust.data(), &w.error,
                 &niter);
        // sums records whether the classification sums are to be formed at the end; a failed
        // start-up or E-step clears it.
        bool sums = w.error == 0;
        // Whatever status the start-up gave, the fit reports 4 and keeps the log-likelihood
        // initmsn_ left. On success it is reset, so itmax 0 returns 0.
        if (!sums) w.error = 4;
        else w.loglik = 0.0;
        if (sums && itmax > 0) {
          for (int j = 0; j < itmax; ++j) w.trace[j] = 0.0;
          for (int j = 1; j <= itmax; ++j) {
            int st = -1;
            estepmsnda_(m.x.data(), &m.n, &m.p, &m.g, w.pro.data(), w.mu.data(),
                        w.sigma.data(), w.delta.data(), w.tau.data(),
                        w.ew.data(), w.ew2.data(), w.sumtau.data(),
                        w.sumew2.data(), &w.loglik, clust.data(), &st);
            // The status is passed on without the +10 of emmsn_. With sums cleared, locsum,
            // skewsum and scatsum keep what the start-up left in them.
            if (st != 0) { w.error = st; sums = false; break; }
            w.trace[j - 1] = w.loglik;
            mstepmsn_(m.x.data(), &m.n, &m.p, &m.g, &cov, w.tau.data(),
                      w.ew.data(), w.ew2.data(), w.sumtau.data(),
                      w.sumew2.data(), w.mu.data(), w.sigma.data(),
                      w.delta.data());
            // Unlike emmsn_, this does not leave the loop: the convergence check still runs, but
            // error stays 1 either way.
            if (j >= itmax) w.error = 1;
            // j counts from 1, so the first check falls in iteration 21, one later than in emmsn_.
            // There it compares trace[10] and trace[19] with the current value, trace[20].
            if (j > std::min(itmax, 20)) {
              const double a = w.trace[j - 11], cc = w.trace[j - 2], b = w.loglik;
              if (std::fabs(a) * eps > std::fabs(a - b) &&
                  std::fabs(cc) * eps > std::fabs(cc - b))
                break;
            }
          }
        }
        // Runs after the last M-step, so the sums combine the final mu and delta with weights and
        // moments from the E-step before it.
        if (sums)
          scaestepmsn_(m.x.data(), &m.n, &m.p, &m.g, w.tau.data(), w.ew.data(),
                       w.ew2.data(), w.mu.data(), w.delta.data(), w.ls.data(),
                       w.ss.data(), w.sc.data());
      }
      same_fit(wd, gd, nm + " emmsnda_");
      // The offset of 100 keeps the statuses of the labelled fit apart from those of emmsn_ in the
      // same set.
      seen.insert(100 + wd.error);
    }
  }
  }
  // Every way out was taken: convergence, the limit, a failing E-step
  // and (labelled) a failing start-up.
  EXPECT_EQ(std::set<int>({0, 1, 13, 100, 101, 104}), seen);
}

}  // namespace

