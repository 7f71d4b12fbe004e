// t E-step and M-step (estepmvt_, mstepmvt_) against independent
// computations, the dropped component, the 2.0 threshold, failures.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "t_helpers_test.hpp"
#include "velkora_t.h"


namespace {

using tt::Vec;

// Data with the parameters at which an E-step is evaluated. The matrices are column-major and the
// components lie one after another.
struct Fit {
  std::string name;
  int n, p, g;
  Vec x, pro, mu, sigma, dof;
};

// Draws a sample from true parameters and then stores disturbed ones. Locations lie about 6 apart
// and the true degrees of freedom are 3, 7, 11. The stored proportions rise with k and sum to 1:
// for g = 3 they are 1/6, 2/6 and 3/6.
Fit make_fit(const std::string &name, int n, int p, int g, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  Fit f{name, n, p, g, {}, {}, {}, {}, {}};
  Vec tmu, tsig, tdof, tpro(g, 1.0 / g);
  for (int k = 0; k < g; ++k) {
    for (int j = 0; j < p; ++j) tmu.push_back(6.0 * k + z(rng));
    Vec s = vktest::random_spd(rng, p, 1.0, 1.0);
    tsig.insert(tsig.end(), s.begin(), s.end());
    tdof.push_back(3.0 + 4.0 * k);
  }
  f.x = tt::rmixt(n, p, tpro, tmu, tsig, tdof, rng).x;
  // Parameters near, not at, the truth.
  for (int k = 0; k < g; ++k) f.pro.push_back((1.0 + k) / (g * (g + 1) / 2.0));
  for (double v : tmu) f.mu.push_back(v + 0.3 * z(rng));
  // Scaling by a positive factor keeps each matrix symmetric positive definite, which the Cholesky
  // factor in the density oracle needs.
  for (double v : tsig) f.sigma.push_back(1.2 * v);
  for (int k = 0; k < g; ++k) f.dof.push_back(2.5 + 10.0 * k);
  return f;
}

std::vector<Fit> fits() {
  std::vector<Fit> fs = {make_fit("p1_g1", 30, 1, 1, 11), make_fit("p2_g2", 200, 2, 2, 12),
                         make_fit("p3_g3", 400, 3, 3, 13)};
  // Adds fits of varying shape: n from 50 to 349, p from 1 to 4 and g from 1 to 3.
  std::mt19937 rng(99);
  for (int r = 0; r < 3; ++r)
    fs.push_back(make_fit("random" + std::to_string(r), 50 + static_cast<int>(rng() % 300),
                          1 + static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 3), 200 + r));
  return fs;
}

struct EOut {
  Vec pro, tau, tw, sumtau, sumtauw, dofconst;
  double loglik;
  int error;
};

// Takes the fit by value, because the library call gets non-const pointers. pro is both input and
// output, so it starts as a copy of the fit's proportions, while the sums start at -5.0 to show
// whether they were written.
EOut estep(Fit f) {
  const size_t ng = static_cast<size_t>(f.n) * f.g;
  EOut o{f.pro, Vec(ng), Vec(ng), Vec(f.g, -5.0), Vec(f.g, -5.0), Vec(f.g, -5.0), 0.0, -1};
  estepmvt_(f.x.data(), &f.n, &f.p, &f.g, o.pro.data(), f.mu.data(), f.sigma.data(),
            f.dof.data(), o.tau.data(), o.tw.data(), o.sumtau.data(), o.sumtauw.data(),
            o.dofconst.data(), &o.loglik, &o.error);
  return o;
}

// F(nu) = sumtau (log(nu/2) - digamma(nu/2) + 1) + dofconst, in long double.
long double dof_equation(double nu, double sumtau, double dofconst) {
  // log(x) - digamma(x) falls as x grows, so for positive sumtau F decreases in nu. The sign of F
  // at a point therefore tells on which side the root lies: positive means that it is larger.
  return sumtau * (std::log(nu / 2.0L) - tt::digamma(nu / 2.0L) + 1) + dofconst;
}

TEST(TEStep, MatchesIndependentPosteriorsAndSums) {
  for (const auto &f : fits()) {
    EOut o = estep(f);
    ASSERT_EQ(o.error, 0) << f.name;
    long double ll = 0;
    std::vector<long double> st(f.g), stw(f.g), sl(f.g);
    for (int i = 0; i < f.n; ++i) {
      std::vector<long double> t(f.g), u(f.g);
      long double s = 0;
      for (int k = 0; k < f.g; ++k) {
        tt::Dens d = tt::dens(f.n, f.p, f.x.data(), i, f.mu.data() + k * f.p,
                              f.sigma.data() + k * f.p * f.p, f.dof[k]);
        t[k] = f.pro[k] * std::exp(d.logt);
        // The weight shrinks with distance. For p = 2 and dof 2.5, a point at the centre gets 4.5
        // / 2.5 = 1.8, and one at squared distance 6.5 gets 4.5 / 9 = 0.5.
        u[k] = (f.p + f.dof[k]) / (f.dof[k] + d.mahal);
        s += t[k];
      }
      // The likelihood needs the row total s, and the loop below divides by it before anything
      // enters the sums.
      ll += std::log(s);
      for (int k = 0; k < f.g; ++k) {
        t[k] /= s;
        EXPECT_NEAR(o.tau[i + k * f.n], (double)t[k], 1e-12) << f.name << " i=" << i;
        EXPECT_NEAR(o.tw[i + k * f.n], (double)u[k], 1e-12 * u[k]) << f.name << " i=" << i;
        st[k] += t[k];
        stw[k] += t[k] * u[k];
        sl[k] += (std::log(u[k]) - u[k]) * t[k];
      }
    }
    EXPECT_NEAR(o.loglik, (double)ll, 1e-10 * std::fabs((double)ll)) << f.name;
    for (int k = 0; k < f.g; ++k) {
      const long double h = (f.p + f.dof[k]) / 2.0L;
      const long double dc = sl[k] - (std::log(h) - tt::digamma(h)) * st[k];
      EXPECT_NEAR(o.sumtau[k], (double)st[k], 1e-10 * f.n) << f.name << " k=" << k;
      EXPECT_NEAR(o.sumtauw[k], (double)stw[k], 1e-10 * f.n) << f.name << " k=" << k;
      EXPECT_NEAR(o.dofconst[k], (double)dc, 1e-9 * (1 + std::fabs((double)dc))) << f.name;
      // The expected value is built from the returned sumtau and not from the oracle's st, which
      // allows an exact comparison and puts the threshold on the same number.
      EXPECT_EQ(o.pro[k], o.sumtau[k] < 2.0 ? 0.0 : o.sumtau[k] / f.n) << f.name << " k=" << k;
    }
  }
}

// With one component every posterior is 1, so sumtau = n: n = 2 is a full
// component, n = 1 a dropped one.
TEST(TEStep, ProportionThresholdAtTwo) {
  for (int n : {1, 2, 3}) {
    Fit f = make_fit("n" + std::to_string(n), n, 2, 1, 5);
    // With g = 1 the stored proportion is 1, so the E-step begins with a full component even for n
    // = 1, and any drop comes from the threshold.
    EOut o = estep(f);
    ASSERT_EQ(o.error, 0) << f.name;
    EXPECT_EQ(o.sumtau[0], static_cast<double>(n)) << f.name;
    EXPECT_EQ(o.pro[0], n < 2 ? 0.0 : 1.0) << f.name;
  }
}

TEST(TEStep, PosteriorFailureIsStatusThree) {
  for (auto f : fits()) {
    for (auto &v : f.pro) v = 0.0;  // every term excluded
    EOut o = estep(f);
    EXPECT_EQ(o.error, 3) << f.name;
    for (int k = 0; k < f.g; ++k) {
      // Still the zeros passed in, so this shows that the failure path puts no other value in pro.
      EXPECT_EQ(o.pro[k], 0.0) << f.name;
      EXPECT_EQ(o.sumtau[k], -5.0) << f.name;  // not written
      EXPECT_EQ(o.dofconst[k], -5.0) << f.name;
    }
  }
}


// M-step input: posteriors with rows summing to 1 and weights in (0.2, 3).
struct MIn {
  std::string name;
  int n, p, g, covtype;
  Vec x, tau, tw, sumtau, sumtauw, dofconst;
};

// Takes tau from a real E-step but replaces the weights with random ones, so the M-step cannot
// rely on weights that agree with the parameters. sumtau and sumtauw are summed again to match.
// dofconst stays as the E-step gave it, since it enters the dof equation only as a given constant.
MIn make_min(const Fit &f, int covtype, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  MIn m{f.name + "_cov" + std::to_string(covtype), f.n, f.p, f.g, covtype, f.x,
        {}, {}, Vec(f.g), Vec(f.g), Vec(f.g)};
  EOut e = estep(f);
  m.tau = e.tau;
  m.tw.resize(e.tw.size());
  for (auto &v : m.tw) v = 0.2 + 2.8 * unif(rng);
  for (int k = 0; k < f.g; ++k)
    for (int i = 0; i < f.n; ++i) {
      m.sumtau[k] += m.tau[i + k * f.n];
      m.sumtauw[k] += m.tau[i + k * f.n] * m.tw[i + k * f.n];
    }
  m.dofconst = e.dofconst;
  return m;
}

struct MOut {
  Vec mu, sigma, dof;
};

// Starts the outputs at -7.0, a value that neither a dropped component nor a root inside the
// bracket can give for dof.
MOut mstep(MIn m) {
  MOut o{Vec(static_cast<size_t>(m.p) * m.g, -7.0), Vec(static_cast<size_t>(m.p) * m.p * m.g, -7.0),
         Vec(m.g, -7.0)};
  mstepmvt_(m.x.data(), &m.n, &m.p, &m.g, &m.covtype, m.tau.data(), m.tw.data(),
            m.sumtau.data(), m.sumtauw.data(), m.dofconst.data(), o.mu.data(), o.sigma.data(),
            o.dof.data());
  return o;
}

// Weighted location and scatter (divisor sumtau) in long double.
void weighted_estimates(const MIn &m, int k, std::vector<long double> &mu,
                        std::vector<long double> &s) {
  mu.assign(m.p, 0);
  s.assign(static_cast<size_t>(m.p) * m.p, 0);
  long double w = 0;
  // w is the total of tau * tw and divides the location only; the scatter is divided by sumtau.
  // The location must be complete before the scatter loop, which centres on it.
  for (int i = 0; i < m.n; ++i) w += (long double)m.tau[i + k * m.n] * m.tw[i + k * m.n];
  for (int j = 0; j < m.p; ++j) {
    for (int i = 0; i < m.n; ++i)
      mu[j] += (long double)m.x[i + j * m.n] * m.tau[i + k * m.n] * m.tw[i + k * m.n];
    mu[j] /= w;
  }
  for (int r = 0; r < m.p; ++r)
    for (int c = 0; c < m.p; ++c) {
      for (int i = 0; i < m.n; ++i)
        s[r + c * m.p] += (m.x[i + r * m.n] - mu[r]) * (m.x[i + c * m.n] - mu[c]) *
                          m.tau[i + k * m.n] * m.tw[i + k * m.n];
      s[r + c * m.p] /= m.sumtau[k];
    }
}

// Accepts four outcomes for each component: the fixed 4 of a dropped one, either end of the
// bracket, or a root inside it. At an end, the sign of F must show that the root is not inside.
void expect_dof_root(const MIn &m, const MOut &o) {
  for (int k = 0; k < m.g; ++k) {
    const double nu = o.dof[k];
    if (m.sumtau[k] < 2.0) {
      EXPECT_EQ(nu, 4.0) << m.name << " k=" << k;
    } else if (nu == 200.0) {
      // the root lies beyond the bracket
      EXPECT_GT(dof_equation(200.0, m.sumtau[k], m.dofconst[k]), 0) << m.name << " k=" << k;
    } else if (nu == 2.0001) {
      // the root lies at or below the lower end, where the likelihood is largest
      EXPECT_LE(dof_equation(2.0001, m.sumtau[k], m.dofconst[k]), 0) << m.name << " k=" << k;
    } else {
      // Strictly inside the bracket, F must change sign between nu - 0.002 and nu + 0.002, so the
      // product of the two values is at most 0. The margin is twice the search tolerance.
      EXPECT_GT(nu, 2.0001) << m.name << " k=" << k;
      EXPECT_LT(nu, 200.0) << m.name << " k=" << k;
      // bracket tolerance 0.001 around the root of F
      EXPECT_LE(dof_equation(nu - 0.002, m.sumtau[k], m.dofconst[k]) *
                    dof_equation(nu + 0.002, m.sumtau[k], m.dofconst[k]),
                0.0L)
          << m.name << " k=" << k << " nu=" << nu;
    }
  }
}

TEST(TMStep, UnrestrictedMatchesWeightedEstimates) {
  unsigned seed = 1;
  for (const auto &f : fits()) {
    // Structure 3 leaves each component its own full matrix, so the weighted scatter can be
    // compared directly.
    MIn m = make_min(f, 3, seed++);
    MOut o = mstep(m);
    for (int k = 0; k < m.g; ++k) {
      std::vector<long double> mu, s;
      weighted_estimates(m, k, mu, s);
      for (int j = 0; j < m.p; ++j)
        EXPECT_NEAR(o.mu[j + k * m.p], (double)mu[j], 1e-11 * (1 + std::fabs((double)mu[j])))
            << m.name << " k=" << k;
      for (int r = 0; r < m.p; ++r)
        for (int c = 0; c < m.p; ++c) {
          const double v = o.sigma[r + c * m.p + k * m.p * m.p];
          EXPECT_NEAR(v, (double)s[r + c * m.p], 1e-11 * (1 + std::fabs((double)s[r + c * m.p])))
              << m.name << " k=" << k << " r=" << r << " c=" << c;
          EXPECT_EQ(v, o.sigma[c + r * m.p + k * m.p * m.p]) << m.name << " symmetric";
        }
    }
    expect_dof_root(m, o);
  }
}

// A component with sumtau 1.5 is emptied: location 0, degrees of freedom
// 4, scale matrix 0 before the structure; under a pooled structure it takes
// the pooled matrix. sumtau exactly 2.0 is a full component.
TEST(TMStep, DroppedComponentAndThreshold) {
  Fit f = make_fit("p2_g2", 60, 2, 2, 21);
  for (int covtype : {3, 1, 4}) {
    for (double w2 : {1.5, 2.0}) {
      MIn m = make_min(f, covtype, 3);
      // component 2: two observations at weight w2/2, everything else on 1
      for (int i = 0; i < m.n; ++i) {
        // w2 / 2 is 0.75 or 1.0, both exact in binary, so the two terms add up to exactly w2 and
        // the equality assertion below can hold. Component 1 takes the remainder, which keeps each
        // row sum at 1.
        const double t2 = i < 2 ? w2 / 2 : 0.0;
        m.tau[i + m.n] = t2;
        m.tau[i] = 1.0 - t2;
      }
      for (int k = 0; k < 2; ++k) {
        // tau has changed, so the sums from make_min no longer fit and are rebuilt.
        m.sumtau[k] = m.sumtauw[k] = 0;
        for (int i = 0; i < m.n; ++i) {
          m.sumtau[k] += m.tau[i + k * m.n];
          m.sumtauw[k] += m.tau[i + k * m.n] * m.tw[i + k * m.n];
        }
      }
      ASSERT_EQ(m.sumtau[1], w2) << m.name;
      MOut o = mstep(m);
      const std::string name = m.name + " w2=" + std::to_string(w2);
      std::vector<long double> mu1, s1, mu2, s2;
      weighted_estimates(m, 0, mu1, s1);
      weighted_estimates(m, 1, mu2, s2);
      // With p = 2, the second component's location starts at index 2 and its matrix at index 4.
      for (int j = 0; j < 2; ++j) {
        if (w2 < 2.0) {
          EXPECT_EQ(o.mu[j + 2], 0.0) << name;
        } else {
          EXPECT_NEAR(o.mu[j + 2], (double)mu2[j], 1e-12 * (1 + std::fabs((double)mu2[j])))
              << name;
        }
      }
      if (w2 < 2.0) {
        EXPECT_EQ(o.dof[1], 4.0) << name;
      }
      for (int e = 0; e < 4; ++e) {
        // e runs down the columns of a 2 x 2 matrix: e = 1 is row 1, column 0, and e = 2 is row 0,
        // column 1.
        const int r = e % 2, c = e / 2;
        double want2 = w2 < 2.0 ? 0.0 : (double)s2[e];
        double want1 = (double)s1[e];
        // With w2 = 1.5 the dropped component adds nothing, yet the divisor stays n: both matrices
        // become 58.5 * S1 / 60. With w2 = 2 they are (58 * S1 + 2 * S2) / 60.
        if (covtype == 1) {  // pooled: (w1 S1 + w2 S2) / n for both
          want1 = want2 = (double)((m.sumtau[0] * s1[e] + m.sumtau[1] * want2) / m.n);
        } else if (covtype == 4 && r != c) {
          want1 = want2 = 0.0;
        }
        EXPECT_NEAR(o.sigma[e], want1, 1e-11 * (1 + std::fabs(want1))) << name << " e=" << e;
        // An expected zero, from a drop or from an off-diagonal entry under structure 4, must be
        // exact.
        if (want2 == 0.0) {
          EXPECT_EQ(o.sigma[e + 4], 0.0) << name << " e=" << e;
        } else {
          EXPECT_NEAR(o.sigma[e + 4], want2, 1e-11 * (1 + std::fabs(want2))) << name << " e=" << e;
        }
      }
      expect_dof_root(m, o);
    }
  }
}

}  // namespace
