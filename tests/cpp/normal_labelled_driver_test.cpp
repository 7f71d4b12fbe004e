// Labelled-data normal driver emmvnda_: start-up, labelled iterations, the
// labelled-data stopping rule, the classification sums and the state left on
// each way out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"

namespace {

// Arrays are stored by columns: x is n by p, mu is p by g, sigma holds g matrices of p by p.
// Labels in clust count from 1, and a value outside 1..g belongs to no component.
struct Case {
  std::string name;
  int n, p, g;
  std::vector<double> x, pro, mu, sigma;
  std::vector<int> clust;
};

// Builds a repeatable case from the seed. Labels in forced take the first places and the rest are
// drawn from 1..g, so a test can fix exactly the memberships it depends on.
Case make(const std::string &name, int n, int p, int g, unsigned seed,
          std::vector<int> forced = {}) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Case c{name, n, p, g, std::vector<double>(n * p), std::vector<double>(g, 1.0 / g),
         std::vector<double>(p * g), std::vector<double>(p * p * g, 0.0),
         std::vector<int>(n)};
  for (double &v : c.x) v = z(rng);
  for (int k = 0; k < g; ++k)
    for (int j = 0; j < p; ++j) {
      c.mu[j + k * p] = 0.5 * k;
      c.sigma[j + j * p + k * p * p] = 1.0 + 0.5 * k;
    }
  std::uniform_int_distribution<int> lab(1, g);
  // The generator is asked for a label only beyond the end of forced; forced values are taken as
  // they are, including ones outside 1..g.
  for (int i = 0; i < n; ++i) c.clust[i] = i < (int)forced.size() ? forced[i] : lab(rng);
  return c;
}


// Result of one driver call together with the case it ran on. The negative starting values show
// afterwards which outputs the driver left alone.
struct Da {
  Case c;
  int covtype = 3;
  std::vector<double> pro, mu, sigma, tau, sumtau, loc, scat, trace;
  double spare = -9.0, loglik = -1.0;
  int err = -1;
};

// Runs emmvnda_ on a copy of the case, with each output first set to a marker: -4.0 in the trace,
// -1.0 in the other arrays.
Da emda(const Case &c, int itmax, double eps, int covtype = 3) {
  Da d;
  d.c = c;
  d.covtype = covtype;
  d.pro.assign(c.g, -1.0);
  d.mu.assign(c.p * c.g, -1.0);
  d.sigma.assign(c.p * c.p * c.g, -1.0);
  d.tau.assign(c.n * c.g, -1.0);
  d.sumtau.assign(c.g, -1.0);
  d.loc.assign(c.p * c.g, -1.0);
  d.scat.assign(c.p * c.p * c.g, -1.0);
  // At least one slot is kept even when itmax <= 0, so that a test can read trace[0] and see that
  // it was not written.
  d.trace.assign(itmax > 0 ? itmax : 1, -4.0);
  // The driver takes non-const pointers, so it is given the copy inside the result and the
  // caller's case stays unchanged.
  Case &k = d.c;
  emmvnda_(k.x.data(), &k.n, &k.p, &k.g, &d.covtype, d.pro.data(), d.mu.data(),
           d.sigma.data(), d.tau.data(), d.sumtau.data(), d.loc.data(), &d.spare,
           d.scat.data(), &d.loglik, d.trace.data(), k.clust.data(), &itmax, &eps,
           &d.err);
  return d;
}

// Separated groups, labelled by group, so the fit is well defined.
Case groups(const std::string &name, int n, int p, int g, unsigned seed) {
  // The random labels from make are replaced below; its observations are kept and shifted.
  Case c = make(name, n, p, g, seed);
  for (int i = 0; i < n; ++i) {
    c.clust[i] = 1 + i % g;
    // Index i < n lies in the first column, so only the first variable moves. With g = 3, row 5
    // gets label 3 and a shift of 6.
    c.x[i] += 3.0 * (i % g);
  }
  return c;
}

// Counts leading non-zero trace entries, relying on the driver clearing the slots it does not use.
// A trace of -90, -88, 0, 0 gives 2; a log-likelihood of exactly 0 would end the count early.
int recorded(const Da &d, int itmax) {
  int j = 0;
  while (j < itmax && d.trace[j] != 0.0) ++j;
  return j;
}

TEST(NormalLabelledDriver, StopsAtIteration11Or12) {
  for (Case c : {groups("g2", 60, 2, 2, 11), groups("g3", 90, 3, 3, 12)}) {
    Da d = emda(c, 50, 1e-8);
    EXPECT_EQ(0, d.err) << c.name;
    const int j = recorded(d, 50);
    EXPECT_TRUE(j == 11 || j == 12) << c.name << " stopped after " << j;
    // Entry 0 is taken at the start-up fit and is left out. From then on each M-step sees the same
    // label indicators and yields the same parameters, so the log-likelihood repeats exactly from
    // the second iteration.
    for (int i = 1; i < j; ++i) EXPECT_EQ(d.trace[1], d.trace[i]) << c.name << " i=" << i;
    for (int i = j; i < 50; ++i) EXPECT_EQ(0.0, d.trace[i]) << c.name << " i=" << i;
    EXPECT_EQ(d.trace[j - 1], d.loglik) << c.name;
  }
}

// A first run finds the iteration at which the tolerance test holds. Using that number as the
// limit makes both conditions true at once, and the limit's status 1 must win over 0.
TEST(NormalLabelledDriver, IterationLimitWritesOneEvenWhenTheTestHolds) {
  const Case c = groups("limit", 60, 2, 2, 13);
  const int stop = recorded(emda(c, 50, 1e-8), 50);
  for (int itmax : {1, 5, 10, stop}) {
    Da d = emda(c, itmax, 1e-8);
    EXPECT_EQ(1, d.err) << "itmax " << itmax;
    EXPECT_EQ(itmax, recorded(d, itmax)) << "itmax " << itmax;
  }
}

TEST(NormalLabelledDriver, NegativeOrZeroEpsilonRunsToTheLimit) {
  const Case c = groups("eps", 60, 2, 2, 14);
  // The log-likelihood is constant from the second iteration, so even a change of exactly zero
  // must not count as convergence for these tolerances.
  for (double eps : {0.0, -1e-6}) {
    Da d = emda(c, 30, eps);
    EXPECT_EQ(1, d.err) << eps;
    EXPECT_EQ(30, recorded(d, 30)) << eps;
  }
}

TEST(NormalLabelledDriver, FitHoldsIndicatorsAndLocationSums) {
  // Labels outside 1..g and a single-member component 3.
  Case c = make("outside", 12, 2, 3, 2, {0, 4, -1, 3, 1, 1, 2, 2, 1, 2, 1, 2});
  // Only members of component 2 are moved, in the first variable, which separates them from
  // component 1.
  for (int i = 0; i < 12; ++i) c.x[i] += 3.0 * (c.clust[i] == 2);
  Da d = emda(c, 20, 1e-8);
  ASSERT_TRUE(d.err == 0 || d.err == 1) << d.err;
  // Rows labelled 0, 4 and -1 match no component and must be zero in all three columns.
  for (int i = 0; i < c.n; ++i)
    for (int k = 0; k < c.g; ++k)
      EXPECT_EQ(c.clust[i] == k + 1 ? 1.0 : 0.0, d.tau[i + k * c.n]) << "i=" << i << " k=" << k;
  // Component 3 is left out: its mean is set to 0 because it has one member, so the ratio of sum
  // to count would not reproduce it.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < c.p; ++j)
      EXPECT_EQ(d.mu[j + k * c.p], d.loc[j + k * c.p] / d.sumtau[k]) << "j=" << j << " k=" << k;
  // Component 3 (one member): proportion 0, location 0, matrix 0, and its
  // scatter sum about the zero location is x_i x_i' of its member.
  EXPECT_EQ(0.0, d.pro[2]);
  // The count stays at 1 even though the proportion is dropped to 0; dropping does not clear
  // sumtau.
  EXPECT_EQ(1.0, d.sumtau[2]);
  for (int j = 0; j < c.p; ++j) EXPECT_EQ(0.0, d.mu[j + 2 * c.p]);
  // The third matrix starts at 2 * p * p = 8.
  for (int e = 0; e < 4; ++e) EXPECT_EQ(0.0, d.sigma[e + 8]);
  // Observation 3 is the only one labelled 3. With n = 12 its two values are at x[3] and x[15].
  const double a = c.x[3], b = c.x[3 + c.n];
  EXPECT_EQ(a * a, d.scat[8]);
  EXPECT_EQ(a * b, d.scat[10]);
  EXPECT_EQ(a * b, d.scat[9]);
  // This argument is passed to the driver but must come back unwritten.
  EXPECT_EQ(-9.0, d.spare);
}

TEST(NormalLabelledDriver, IterationsAreTheStartUpThenLabelledSteps) {
  for (int covtype = 1; covtype <= 5; ++covtype) {
    Case c = groups("steps" + std::to_string(covtype), 45, 2, 3, 20 + covtype);
    const int itmax = 3;
    Da d = emda(c, itmax, 1e-8, covtype);
    // Three iterations are too few for the stopping rule, so the run ends at the limit and makes
    // exactly the steps repeated below.
    ASSERT_EQ(1, d.err) << c.name;
    // The same by hand: initmvn_ with 10 iterations, then the steps.
    Da r = emda(c, 0, 1e-8, covtype);  // for the arrays' shapes only
    double spare[3] = {0, 0, 0}, ll = 0;
    int err = -1, niter = 10;
    initmvn_(c.x.data(), &c.n, &c.p, &c.g, &covtype, r.pro.data(), r.mu.data(),
             r.sigma.data(), r.tau.data(), r.sumtau.data(), &spare[0], &spare[1],
             &spare[2], &ll, c.clust.data(), &err, &niter);
    ASSERT_EQ(0, err) << c.name;
    std::vector<double> trace(itmax);
    for (int j = 0; j < itmax; ++j) {
      estepmvnda_(c.x.data(), &c.n, &c.p, &c.g, r.pro.data(), r.mu.data(),
                  r.sigma.data(), r.tau.data(), r.sumtau.data(), &ll, c.clust.data(),
                  &err);
      ASSERT_EQ(0, err) << c.name;
      // Stored before the M-step, so each trace entry belongs to the parameters the iteration
      // started with, not to those it produces.
      trace[j] = ll;
      mstepmvn_(c.x.data(), &c.n, &c.p, &c.g, &covtype, r.tau.data(), r.sumtau.data(),
                r.mu.data(), r.sigma.data());
    }
    // The sums come after the loop because they are centred on the means of the final M-step.
    scaestepmvn_(c.x.data(), &c.n, &c.p, &c.g, r.tau.data(), r.mu.data(), r.loc.data(),
                 r.scat.data());
    // Exact equality is required here and below: the driver must call the same routines in the
    // same order, and an extra or missing step would show.
    EXPECT_EQ(trace, d.trace) << c.name;
    EXPECT_EQ(ll, d.loglik) << c.name;
    EXPECT_EQ(r.pro, d.pro) << c.name;
    EXPECT_EQ(r.mu, d.mu) << c.name;
    EXPECT_EQ(r.sigma, d.sigma) << c.name;
    EXPECT_EQ(r.loc, d.loc) << c.name;
    EXPECT_EQ(r.scat, d.scat) << c.name;
  }
}

// itmax <= 0: the start-up fit, its loglik, an untouched trace and the sums
// at the start-up posteriors (not indicators).
TEST(NormalLabelledDriver, NoIterationGivesTheStartUpFit) {
  Case c = groups("start", 40, 2, 2, 30);
  for (int itmax : {0, -2}) {
    Da d = emda(c, itmax, 1e-8);
    EXPECT_EQ(0, d.err) << itmax;
    EXPECT_EQ(-4.0, d.trace[0]) << itmax;
    // Sizes follow from n = 40, p = 2, g = 2: tau has 40 * 2 = 80 entries and sigma 2 * 2 * 2 = 8.
    std::vector<double> pro(2), mu(4), sigma(8), tau(80), sumtau(2), loc(4), scat(8);
    double spare[3] = {0, 0, 0}, ll = 0;
    int err = -1, niter = 10, ct = 3;
    initmvn_(c.x.data(), &c.n, &c.p, &c.g, &ct, pro.data(), mu.data(), sigma.data(),
             tau.data(), sumtau.data(), &spare[0], &spare[1], &spare[2], &ll,
             c.clust.data(), &err, &niter);
    // Uses the posteriors the start-up left in tau, since no labelled step has replaced them by
    // indicators.
    scaestepmvn_(c.x.data(), &c.n, &c.p, &c.g, tau.data(), mu.data(), loc.data(), scat.data());
    EXPECT_EQ(ll, d.loglik) << itmax;
    EXPECT_EQ(tau, d.tau) << itmax;
    EXPECT_EQ(loc, d.loc) << itmax;
    EXPECT_EQ(scat, d.scat) << itmax;
  }
}

TEST(NormalLabelledDriver, StartUpFailureIsOffsetByFour) {
  Case c = groups("nolabels", 20, 2, 2, 31);
  for (int &l : c.clust) l = 0;  // every proportion 0: the first E-step fails
  Da d = emda(c, 10, 1e-8);
  // The E-step's status 3 plus the start-up offset of 4. The offset tells it apart from a 3 raised
  // in the labelled iterations.
  EXPECT_EQ(7, d.err);
  // The trace keeps its marker, so a start-up failure returns before the trace is cleared.
  EXPECT_EQ(-4.0, d.trace[0]);
  EXPECT_EQ(-1.0, d.loc[0]);
}

// Two one-member labels: the start-up keeps two identical components with
// weight exactly 2 each, the first labelled E-step drops both (count 1) and
// the second finds no positive proportion: 3, without offset, no sums.
TEST(NormalLabelledDriver, LabelledEStepFailureIsPassedOnUnchanged) {
  Case c = make("drop", 4, 1, 2, 32, {1, 2, 0, 0});
  Da d = emda(c, 10, 1e-8);
  EXPECT_EQ(3, d.err);
  // The first labelled E-step succeeds and is recorded; the zeros after it show that the trace was
  // cleared before the failing second one.
  EXPECT_NE(0.0, d.trace[0]);
  for (int j = 1; j < 10; ++j) EXPECT_EQ(0.0, d.trace[j]) << j;
  EXPECT_EQ(-1.0, d.loc[0]);
  EXPECT_EQ(-1.0, d.scat[0]);
}

TEST(NormalLabelledDriver, BadCountsWriteStatusAndLoglikOnly) {
  struct B {
    const char *name;
    int n, p, g;
  };
  for (const B b : {B{"n0", 0, 2, 2}, B{"p0", 3, 0, 2}, B{"g0", 3, 2, 0}}) {
    // Every output starts with its own value, so a stray write is visible. Scalars are enough
    // because no array may be accessed when a count is 0.
    double x = 1, pro = 2, mu = 3, sigma = 4, tau = 5, sumtau = 6, loc = 7, sp = 8,
           scat = 9, ll = 10, trace = 11, eps = 1e-6;
    int n = b.n, p = b.p, g = b.g, ct = 3, cl = 1, itmax = 1, err = 42;
    emmvnda_(&x, &n, &p, &g, &ct, &pro, &mu, &sigma, &tau, &sumtau, &loc, &sp, &scat,
             &ll, &trace, &cl, &itmax, &eps, &err);
    // The status moves from 42 to 0, so bad counts are reported as success with a log-likelihood
    // of 0, not as an error.
    EXPECT_EQ(0, err) << b.name;
    EXPECT_EQ(0.0, ll) << b.name;
    EXPECT_EQ(11, trace) << b.name;
    EXPECT_EQ(2, pro) << b.name;
    EXPECT_EQ(3, mu) << b.name;
    EXPECT_EQ(7, loc) << b.name;
  }
}

}  // namespace
