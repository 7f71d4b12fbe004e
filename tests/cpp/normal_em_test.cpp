// EM driver emmvn_: the iterations are exactly E-step, trace, M-step; the
// stopping rule (first test at iteration 20, limit first, epsilon 0 and NaN
// never converge); the state left on each way out; bad counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "velkora_core.h"
#include "velkora_normal.h"

namespace {

struct State {
  std::string name;
  int n, p, g, covtype;
  std::vector<double> x, pro, mu, sigma, tau, sumtau;
  double loglik = -1.0;
};

// Two or three separated clusters with starting values a little off.
State clusters(const std::string &name, int n, int p, int g, int covtype,
               unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  State s{name, n, p, g, covtype, std::vector<double>(n * p),
          std::vector<double>(g, 1.0 / g), std::vector<double>(p * g),
          std::vector<double>(p * p * g, 0.0), std::vector<double>(n * g, -3.0),
          std::vector<double>(g, -3.0)};
  for (int i = 0; i < n; ++i) {
    const int k = i % g;
    for (int j = 0; j < p; ++j) s.x[i + j * n] = 4.0 * k * (j == 0) + z(rng);
  }
  for (int k = 0; k < g; ++k)
    for (int j = 0; j < p; ++j) {
      s.mu[j + k * p] = 4.0 * k * (j == 0) + 0.5 * z(rng);
      s.sigma[j + j * p + k * p * p] = 2.0;
    }
  return s;
}

struct Result {
  State st;
  std::vector<double> trace;
  int err = -1;
};

Result em(State s, int itmax, double eps, double trace_fill = -5.0) {
  Result r{s, std::vector<double>(itmax > 0 ? itmax : 1, trace_fill), -1};
  State &t = r.st;
  emmvn_(t.x.data(), &t.n, &t.p, &t.g, &t.covtype, t.pro.data(), t.mu.data(),
         t.sigma.data(), t.tau.data(), t.sumtau.data(), &t.loglik,
         r.trace.data(), &r.err, &itmax, &eps);
  return r;
}

// Reference: the steps one by one through the exported routines.
Result by_steps(State s, int iterations, int itmax) {
  Result r{s, std::vector<double>(itmax, 0.0), 0};
  State &t = r.st;
  for (int i = 0; i < iterations; ++i) {
    int e = 0;
    estepmvn_(t.x.data(), &t.n, &t.p, &t.g, t.pro.data(), t.mu.data(),
              t.sigma.data(), t.tau.data(), t.sumtau.data(), &t.loglik, &e);
    EXPECT_EQ(0, e);
    r.trace[i] = t.loglik;
    mstepmvn_(t.x.data(), &t.n, &t.p, &t.g, &t.covtype, t.tau.data(),
              t.sumtau.data(), t.mu.data(), t.sigma.data());
  }
  return r;
}

void expect_same(const Result &a, const Result &b, const std::string &name) {
  EXPECT_EQ(a.st.pro, b.st.pro) << name;
  EXPECT_EQ(a.st.mu, b.st.mu) << name;
  EXPECT_EQ(a.st.sigma, b.st.sigma) << name;
  EXPECT_EQ(a.st.tau, b.st.tau) << name;
  EXPECT_EQ(a.st.sumtau, b.st.sumtau) << name;
  EXPECT_EQ(a.st.loglik, b.st.loglik) << name;
  EXPECT_EQ(a.trace, b.trace) << name;
}

// A fixed point: g = 1 with the M-step's own output as start, so every
// iteration reproduces the same parameters and the same log-likelihood.
State fixed_point(const std::string &name) {
  State s = clusters(name, 50, 2, 1, 3, 77);
  s.pro = {1.0};
  std::vector<double> ones(50, 1.0), st = {50.0};
  mstepmvn_(s.x.data(), &s.n, &s.p, &s.g, &s.covtype, ones.data(), st.data(),
            s.mu.data(), s.sigma.data());
  return s;
}

TEST(NormalEM, IterationsAreEStepTraceMStep) {
  struct Case {
    State s;
    int itmax;
  };
  std::vector<Case> cs;
  for (int ct = 1; ct <= 5; ++ct)
    cs.push_back({clusters("covtype" + std::to_string(ct), 90, 3, 3, ct, 100 + ct), 7});
  cs.push_back({clusters("p1g2", 40, 1, 2, 3, 5), 1});
  for (const Case &c : cs) {
    Result got = em(c.s, c.itmax, 0.0);
    EXPECT_EQ(1, got.err) << c.s.name;
    expect_same(got, by_steps(c.s, c.itmax, c.itmax), c.s.name);
  }
}

TEST(NormalEM, StoppingRuleOnAConstantLogLikelihood) {
  const State fp = fixed_point("fixed");
  struct Case {
    const char *name;
    int itmax;
    double eps;
    int err, iterations;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cs[] = {
      {"itmax1", 1, 1e-6, 1, 1},         {"itmax20", 20, 1e-6, 1, 20},
      {"itmax21", 21, 1e-6, 0, 20},      {"itmax100", 100, 1e-6, 0, 20},
      {"eps0", 40, 0.0, 1, 40},          {"epsNaN", 40, nan, 1, 40},
      {"epsNegative", 40, -1e-6, 0, 20},  // |eps * l| is positive
  };
  for (const Case &c : cs) {
    Result r = em(fp, c.itmax, c.eps);
    EXPECT_EQ(c.err, r.err) << c.name;
    for (int i = 0; i < c.itmax; ++i) {
      if (i < c.iterations)
        EXPECT_EQ(r.trace[0], r.trace[i]) << c.name << " i=" << i;
      else
        EXPECT_EQ(0.0, r.trace[i]) << c.name << " i=" << i;
    }
    EXPECT_NE(0.0, r.trace[0]) << c.name;
    expect_same(r, by_steps(fp, c.iterations, c.itmax), c.name);
  }
}

// A NaN in the data makes every term of its row NaN: the posterior step
// finds no usable term (6), the E-step reports 3 and the driver 13 at the
// first iteration, with the trace still zero.
TEST(NormalEM, NanObservationFailsAtTheFirstIteration) {
  State s = fixed_point("nan");
  s.x[0] = std::numeric_limits<double>::quiet_NaN();
  Result r = em(s, 30, 1e-3);
  EXPECT_EQ(13, r.err);
  EXPECT_EQ(std::vector<double>(30, 0.0), r.trace);
  EXPECT_EQ(fixed_point("nan").mu, r.st.mu);
}

TEST(NormalEM, ItmaxZeroOrNegativeTouchesNothing) {
  const State fp = fixed_point("itmax0");
  for (int itmax : {0, -3}) {
    Result r = em(fp, itmax, 1e-6, -5.0);
    EXPECT_EQ(0, r.err) << itmax;
    EXPECT_EQ(-5.0, r.trace[0]) << itmax;
    EXPECT_EQ(fp.mu, r.st.mu) << itmax;
    EXPECT_EQ(fp.tau, r.st.tau) << itmax;
    EXPECT_EQ(-1.0, r.st.loglik) << itmax;
  }
}

// Two identical components share every observation: sumtau = n/2 < 2 for
// n = 3, both are dropped, and the second E-step finds no positive
// proportion (posterior failure 3, reported as 13).
TEST(NormalEM, EStepFailureAtSecondIteration) {
  State s{"drop-all", 3, 1, 2, 3, {0.1, -0.2, 0.3}, {0.5, 0.5}, {0.0, 0.0},
          {1.0, 1.0}, std::vector<double>(6, -3.0), {-3.0, -3.0}};
  Result r = em(s, 30, 1e-6);
  EXPECT_EQ(13, r.err);
  Result one = by_steps(s, 1, 30);
  EXPECT_EQ(one.trace, r.trace);  // entry 1 filled, the rest 0
  EXPECT_EQ(one.st.mu, r.st.mu);  // parameters of the M-step of iteration 1
  EXPECT_EQ(one.st.sigma, r.st.sigma);
  EXPECT_EQ(std::vector<double>({0.0, 0.0}), r.st.pro);
  EXPECT_EQ(std::vector<double>({0.0, 0.0}), r.st.mu);
}

// One observation far out: the component started there gets weight 1 < 2,
// is dropped by the first E-step and stays dropped, while the other one is
// fitted.
TEST(NormalEM, DroppedComponentStaysDropped) {
  for (int ct : {3, 4, 5}) {
    State s = clusters("dropped" + std::to_string(ct), 21, 1, 2, ct, 40);
    for (int i = 0; i < 20; ++i) s.x[i] = 0.1 * (i - 10);
    s.x[20] = 60.0;
    s.mu = {0.0, 60.0};
    s.sigma = {1.0, 1.0};
    Result r = em(s, 8, 0.0);
    ASSERT_EQ(1, r.err) << s.name;
    EXPECT_EQ(0.0, r.st.pro[1]) << s.name;
    EXPECT_EQ(0.0, r.st.sumtau[1]) << s.name;
    EXPECT_EQ(0.0, r.st.mu[1]) << s.name;
    EXPECT_EQ(0.0, r.st.sigma[1]) << s.name;
    for (int i = 0; i < 21; ++i) EXPECT_EQ(0.0, r.st.tau[i + 21]) << s.name << " i=" << i;
    EXPECT_EQ(21.0, r.st.sumtau[0]) << s.name;
    EXPECT_EQ(1.0, r.st.pro[0]) << s.name;
  }
}

TEST(NormalEM, FailureAtFirstIterationKeepsInputParameters) {
  State s = clusters("pro0", 20, 2, 2, 3, 8);
  s.pro = {0.0, 0.0};
  Result r = em(s, 5, 1e-6);
  EXPECT_EQ(13, r.err);
  EXPECT_EQ(std::vector<double>(5, 0.0), r.trace);
  EXPECT_EQ(s.mu, r.st.mu);
  EXPECT_EQ(s.sigma, r.st.sigma);
  EXPECT_EQ(s.pro, r.st.pro);
  EXPECT_EQ(s.sumtau, r.st.sumtau);
}

TEST(NormalEM, BadCountsWriteOnlyTheStatus) {
  struct Case {
    const char *name;
    int n, p, g;
  };
  const Case cs[] = {{"n0", 0, 2, 2}, {"p0", 3, 0, 2}, {"g0", 3, 2, 0}, {"nneg", -2, 2, 2}};
  for (const Case &c : cs) {
    double x = 1, pro = 5, mu = 6, sigma = 7, tau = 8, sumtau = 9, loglik = 10;
    double trace[3] = {11, 11, 11}, eps = 1e-6;
    int n = c.n, p = c.p, g = c.g, ct = 3, err = 42, itmax = 3;
    emmvn_(&x, &n, &p, &g, &ct, &pro, &mu, &sigma, &tau, &sumtau, &loglik,
           trace, &err, &itmax, &eps);
    EXPECT_EQ(0, err) << c.name;
    EXPECT_EQ(5, pro) << c.name;
    EXPECT_EQ(6, mu) << c.name;
    EXPECT_EQ(7, sigma) << c.name;
    EXPECT_EQ(10, loglik) << c.name;
    EXPECT_EQ(11, trace[0]) << c.name;
  }
}

TEST(NormalEM, LogLikelihoodNeverDecreases) {
  for (int ct = 1; ct <= 5; ++ct) {
    State s = clusters("monotone" + std::to_string(ct), 150, 2, 3, ct, 300 + ct);
    Result r = em(s, 60, 0.0);
    ASSERT_EQ(1, r.err) << s.name;
    for (int i = 1; i < 60; ++i)
      EXPECT_GE(r.trace[i] - r.trace[i - 1], -1e-9 * std::fabs(r.trace[i]))
          << s.name << " i=" << i;
  }
}

}  // namespace
