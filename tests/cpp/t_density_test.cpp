// t log-density and weights (denmvt, denmvt2_): closed form, the normal
// limit, agreement of the two routines, repairs, status handling.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "bits.hpp"
#include "t_helpers_test.hpp"
#include "velkora_core.h"
#include "velkora_t.h"


namespace {

using tt::Vec;

struct DCase {
  std::string name;
  int n, p, g;
  Vec mu, sigma, dof;
  Vec x;
};

DCase make_case(const std::string &name, int n, int p, Vec dof,
                unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  DCase c{name, n, p, static_cast<int>(dof.size()), {}, {}, dof, {}};
  for (int k = 0; k < c.g; ++k) {
    for (int j = 0; j < p; ++j) c.mu.push_back(2.0 * z(rng));
    Vec s = vktest::random_spd(rng, p, 0.5 + k, 1.0);
    c.sigma.insert(c.sigma.end(), s.begin(), s.end());
  }
  c.x.resize(static_cast<size_t>(n) * p);
  for (auto &v : c.x) v = 3.0 * z(rng);
  return c;
}

std::vector<DCase> cases() {
  std::vector<DCase> cs;
  cs.push_back(make_case("p1_nu3", 7, 1, {3.0}, 1));
  cs.push_back(make_case("p2_g2_heavy_light", 40, 2, {1.5, 30.0}, 2));
  cs.push_back(make_case("p4_g3", 300, 4, {2.5, 7.25, 120.0}, 3));
  cs.push_back(make_case("p7_g1_blocks", 600, 7, {5.0}, 4));  // > one block
  std::mt19937 rng(77);
  for (int r = 0; r < 4; ++r) {
    const int p = 1 + static_cast<int>(rng() % 6), g = 1 + static_cast<int>(rng() % 3);
    Vec dof;
    for (int k = 0; k < g; ++k) dof.push_back(1.0 + (rng() % 1000) / 10.0);
    cs.push_back(make_case("random" + std::to_string(r), 10 + static_cast<int>(rng() % 200), p, dof,
                           1000 + r));
  }
  return cs;
}

struct Out {
  Vec logden, tweight;
  int error;
};

Out run2(DCase c, int error_in = 0) {
  Out o{Vec(static_cast<size_t>(c.n) * c.g, -1.0), Vec(static_cast<size_t>(c.n) * c.g, -1.0),
        error_in};
  denmvt2_(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(), c.dof.data(),
           o.logden.data(), o.tweight.data(), &o.error);
  return o;
}

Out run1(DCase c, int error_in = 0) {
  Out o{Vec(static_cast<size_t>(c.n) * c.g, -1.0), {}, error_in};
  denmvt(c.x.data(), &c.n, &c.p, &c.g, c.mu.data(), c.sigma.data(), c.dof.data(),
         o.logden.data(), &o.error);
  return o;
}

TEST(TDensity, MatchesClosedFormAndWeights) {
  for (const auto &c : cases()) {
    Out o = run2(c);
    ASSERT_EQ(o.error, 0) << c.name;
    for (int k = 0; k < c.g; ++k)
      for (int i = 0; i < c.n; ++i) {
        tt::Dens d = tt::dens(c.n, c.p, c.x.data(), i, c.mu.data() + k * c.p,
                              c.sigma.data() + k * c.p * c.p, c.dof[k]);
        const double ld = o.logden[i + k * c.n], tw = o.tweight[i + k * c.n];
        EXPECT_NEAR(ld, (double)d.logt, 1e-11 * (1 + std::fabs((double)d.logt)))
            << c.name << " i=" << i << " k=" << k;
        const double u = (double)((c.p + c.dof[k]) / (c.dof[k] + d.mahal));
        EXPECT_NEAR(tw, u, 1e-12 * u) << c.name << " i=" << i << " k=" << k;
      }
  }
}

TEST(TDensity, DenmvtAndDenmvt2AgreeBitForBit) {
  for (const auto &c : cases()) {
    Out a = run1(c), b = run2(c);
    ASSERT_EQ(a.error, 0) << c.name;
    ASSERT_EQ(b.error, 0) << c.name;
    EXPECT_TRUE(vkbits::same_bits(a.logden, b.logden)) << c.name;
  }
}

// log t - log N = (m^2 - 2 p m + p (p - 2)) / (4 nu) + O(1/nu^2) for the
// squared distance m: the gap is bounded by (m + p)^2 / (2 nu) and shrinks
// with nu (up to the rounding of the constant), and u - 1 = (p - m) / (nu + m).
// The sequence written out with the BLAS and log-gamma the library is linked
// with: inverse3_ on the upper triangle; c_k = lgamma((p + nu) * 0.5)
// - (log nu + log pi) * p * 0.5 - lgamma(nu / 2) - log(det) * 0.5; per
// observation dcopy, daxpy(-1), dgemv('N', beta 0), ddot; then
// logden = -log(m / nu + 1) * (p + nu) * 0.5 + c_k, u = (p + nu) / (m + nu).
TEST(TDensity, BitsOfTheWrittenSequence) {
  using copy_t = void (*)(const int *, const double *, const int *, double *, const int *);
  using axpy_t = void (*)(const int *, const double *, const double *, const int *, double *,
                          const int *);
  using gemv_t = void (*)(const char *, const int *, const int *, const double *, const double *,
                          const int *, const double *, const int *, const double *, double *,
                          const int *, std::size_t);
  using dot_t = double (*)(const int *, const double *, const int *, const double *, const int *);
  using lgam_t = double (*)(double);
  auto dcopy = reinterpret_cast<copy_t>(dlsym(RTLD_DEFAULT, "dcopy_"));
  auto daxpy = reinterpret_cast<axpy_t>(dlsym(RTLD_DEFAULT, "daxpy_"));
  auto dgemv = reinterpret_cast<gemv_t>(dlsym(RTLD_DEFAULT, "dgemv_"));
  auto ddot = reinterpret_cast<dot_t>(dlsym(RTLD_DEFAULT, "ddot_"));
  auto lgam = reinterpret_cast<lgam_t>(dlsym(RTLD_DEFAULT, "lgammafn"));
  if (!lgam) lgam = reinterpret_cast<lgam_t>(dlsym(RTLD_DEFAULT, "Rf_lgammafn"));
  if (!dcopy || !daxpy || !dgemv || !ddot || !lgam) GTEST_SKIP() << "BLAS or Rmath not visible";
  for (auto c : cases()) {
    Out o = run2(c);
    const int p = c.p, one = 1;
    const double m1 = -1.0, a1 = 1.0, b0 = 0.0, pd = p;
    Vec smat(p * p, 0.0), linv(p * p), v(p), w(p);
    std::vector<int> rep(p);
    for (int k = 0; k < c.g; ++k) {
      for (int col = 0; col < p; ++col)
        for (int r = 0; r <= col; ++r) smat[r + col * p] = c.sigma[r + col * p + k * p * p];
      double sdet;
      int info, nrep;
      inverse3_(smat.data(), linv.data(), &sdet, &c.p, &info, &nrep, rep.data());
      ASSERT_EQ(info, 0) << c.name;
      const double nu = c.dof[k];
      const double ck = lgam((pd + nu) * 0.5) - (std::log(nu) + 1.1447298858494002) * pd * 0.5 -
                        lgam(nu / 2.0) - std::log(sdet) * 0.5;
      for (int i = 0; i < c.n; ++i) {
        dcopy(&c.p, &c.x[i], &c.n, v.data(), &one);
        daxpy(&c.p, &m1, &c.mu[k * p], &one, v.data(), &one);
        dgemv("N", &c.p, &c.p, &a1, linv.data(), &c.p, v.data(), &one, &b0, w.data(), &one, 1);
        const double m = ddot(&c.p, w.data(), &one, w.data(), &one);
        ASSERT_EQ(-std::log(m / nu + 1.0) * (pd + nu) * 0.5 + ck, o.logden[i + k * c.n])
            << c.name << " i=" << i << " k=" << k;
        ASSERT_EQ((pd + nu) / (m + nu), o.tweight[i + k * c.n])
            << c.name << " i=" << i << " k=" << k;
      }
    }
  }
}

TEST(TDensity, LargeDegreesOfFreedomGiveTheNormalDensity) {
  for (auto c : cases()) {
    double prev_gap = std::numeric_limits<double>::infinity();
    for (double nu : {1e3, 1e5, 1e7}) {
      for (auto &v : c.dof) v = nu;
      Out o = run2(c);
      ASSERT_EQ(o.error, 0) << c.name;
      // lgamma((p + nu)/2) - lgamma(nu/2) cancels: rounding of order
      // eps * (nu/2) log(nu/2).
      const double cancel = 4e-16 * nu * std::log(nu);
      double gap = 0;
      for (int k = 0; k < c.g; ++k)
        for (int i = 0; i < c.n; ++i) {
          tt::Dens d = tt::dens(c.n, c.p, c.x.data(), i, c.mu.data() + k * c.p,
                                c.sigma.data() + k * c.p * c.p, nu);
          const double m = (double)d.mahal, ln = (double)d.lognorm;
          const double diff = std::fabs(o.logden[i + k * c.n] - ln);
          gap = std::fmax(gap, diff);
          EXPECT_LE(diff, (m + c.p) * (m + c.p) / (2 * nu) + cancel + 1e-10 * (1 + std::fabs(ln)))
              << c.name << " nu=" << nu << " i=" << i << " k=" << k;
          EXPECT_LE(std::fabs(o.tweight[i + k * c.n] - 1.0), (m + c.p) / nu * (1 + 1e-12))
              << c.name << " nu=" << nu << " i=" << i << " k=" << k;
        }
      EXPECT_LT(gap, prev_gap) << c.name << " nu=" << nu;
      prev_gap = gap;
    }
  }
}

// Far beyond any fitted value the log-gamma difference and log(1 + d/nu)
// are taken in forms without cancellation: against the exact density (in
// long double, where its own rounding is about 1e-11) at moderate huge nu,
// against the normal limit plus its 1/nu term where even long double
// cancels, and the normal density itself at infinity.
TEST(TDensity, HugeDegreesOfFreedomAreExact) {
  const double inf = std::numeric_limits<double>::infinity();
  // Under valgrind long double has only double precision: the reference's
  // own cancellation, eps (nu/2) log(nu/2), then enters the tolerance.
  volatile long double tiny = 1e-18L;
  const bool extended = 1.0L + tiny != 1.0L;
  for (auto c : cases()) {
    for (double nu : {2e6, 1e7, 1e12, 1e100, 1e300, inf}) {
      for (auto &v : c.dof) v = nu;
      Out o = run2(c);
      ASSERT_EQ(o.error, 0) << c.name;
      for (int k = 0; k < c.g; ++k)
        for (int i = 0; i < c.n; ++i) {
          tt::Dens d = tt::dens(c.n, c.p, c.x.data(), i, c.mu.data() + k * c.p,
                                c.sigma.data() + k * c.p * c.p, nu);
          const long double m = d.mahal, pp = c.p;
          const double ref = nu <= 1e7 ? (double)d.logt
                                       : (double)(d.lognorm + ((m - pp) * (m - pp) - 2 * pp) / (4 * nu));
          const double own = nu <= 1e7 && !extended ? 4e-16 * nu * std::log(nu) : 0.0;
          EXPECT_NEAR(o.logden[i + k * c.n], ref, 5e-11 * (1 + std::fabs(ref)) + own)
              << c.name << " nu=" << nu << " i=" << i << " k=" << k;
          EXPECT_NEAR(o.tweight[i + k * c.n], 1.0, (double)(m + pp) / nu + 1e-15)
              << c.name << " nu=" << nu << " i=" << i << " k=" << k;
        }
    }
  }
}

TEST(TDensity, ObservationAtTheLocationGivesTheConstant) {
  for (auto c : cases()) {
    for (int j = 0; j < c.p; ++j) c.x[0 + j * c.n] = c.mu[j];  // row 1 = mu_1
    Out o = run2(c);
    const double pd = c.p, nu = c.dof[0];
    tt::Dens d = tt::dens(c.n, c.p, c.x.data(), 0, c.mu.data(), c.sigma.data(), nu);
    EXPECT_NEAR(o.logden[0], (double)d.logt, 1e-12 * (1 + std::fabs((double)d.logt))) << c.name;
    EXPECT_EQ(o.tweight[0], (pd + nu) / nu) << c.name;
  }
}

TEST(TDensity, LowerTriangleIsNotRead) {
  for (auto c : cases()) {
    Out ref = run2(c);
    for (int k = 0; k < c.g; ++k)
      for (int col = 0; col < c.p; ++col)
        for (int r = col + 1; r < c.p; ++r)
          c.sigma[r + col * c.p + k * c.p * c.p] = std::numeric_limits<double>::quiet_NaN();
    Out o = run2(c);
    EXPECT_EQ(o.error, 0) << c.name;
    EXPECT_TRUE(vkbits::same_bits(ref.logden, o.logden)) << c.name;
    EXPECT_TRUE(vkbits::same_bits(ref.tweight, o.tweight)) << c.name;
  }
}

// Repaired scale matrices: the density is that of the substituted matrix.
TEST(TDensity, RepairedMatricesAreUsedSilently) {
  struct R {
    std::string name;
    int p;
    Vec sigma, used;
  };
  const std::vector<R> rs = {
      {"p1_below_floor", 1, {1e-8}, {1e-6}},
      {"p2_zero_matrix", 2, {0, 0, 0, 0}, {1e-4, 0, 0, 1e-4}},
      {"p2_tiny_variance", 2, {1, 0, 0, 1e-5}, {1, 0, 0, 1e-4}},
  };
  for (const auto &r : rs) {
    DCase c = make_case(r.name, 9, r.p, {4.5}, 5);
    for (auto &v : c.x) v *= 1e-3;
    c.sigma = r.sigma;
    Out o = run2(c, 7);
    EXPECT_EQ(o.error, 7) << r.name;  // success leaves the status as it was
    for (int i = 0; i < c.n; ++i) {
      tt::Dens d = tt::dens(c.n, c.p, c.x.data(), i, c.mu.data(), r.used.data(), 4.5);
      EXPECT_NEAR(o.logden[i], (double)d.logt, 1e-9 * (1 + std::fabs((double)d.logt)))
          << r.name << " i=" << i;
    }
  }
}

TEST(TDensity, EmptyCountsWriteNothing) {
  for (auto c : cases()) {
    for (int which = 0; which < 2; ++which) {
      int n = which == 0 ? 0 : c.n, g = which == 0 ? c.g : 0, err = 3;
      Vec ld(static_cast<size_t>(c.n) * c.g, -1.0), tw = ld;
      denmvt2_(c.x.data(), &n, &c.p, &g, c.mu.data(), c.sigma.data(), c.dof.data(), ld.data(),
               tw.data(), &err);
      EXPECT_EQ(err, 3) << c.name << " which=" << which;
      for (size_t i = 0; i < ld.size(); ++i) {
        ASSERT_EQ(ld[i], -1.0) << c.name << " which=" << which;
        ASSERT_EQ(tw[i], -1.0) << c.name << " which=" << which;
      }
    }
  }
}


}  // namespace
