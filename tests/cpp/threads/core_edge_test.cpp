// The edge climb's log-likelihood and gradient (src/core/edge.hpp): the
// value and the component log-densities against closed forms written here
// (the skew-t one of skewt_ref.hpp), the gradient against central
// differences of the value, the same bits on 1, 2 and 7 threads, and the
// failure of a factor that is not positive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../skewt_ref.hpp"
#include "edge.hpp"
#include "parallel.hpp"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

// One case: g components of p = 3 variables at n rows (several blocks, the
// last short); L and s are Sigma's factor and delta (dp false) or Omega's
// factor and eta (dp true).
struct Case {
  // Printed in the assertion messages, so a failure names the parametrization that broke.
  std::string name;
  bool tdist, dp, weighted;
  int g;
};

// Owns the arrays that problem() lends out as raw pointers. Matrices are column-major and
// components follow one another, so entry (a, b) of component k's factor is fac[k * p * p + a + b
// * p]. fac and sigma hold the same matrix twice: the library reads fac and the closed forms read
// sigma, so a change to one needs the matching conversion before the two sides can be compared.
struct Mixture {
  int n, p = 3, g;
  Vec x, w, pro, logpro, mu, fac, skew, dof, dofpm, sigma;  // sigma: L L'
  IVec eval, sums, dofd;
  Mixture(const Case &c, int n_, double h = 1e-4) : n(n_), g(c.g) {
    std::mt19937 rng(5);
    std::normal_distribution<double> z(0.0, 1.0);
    // Odd rows centre on 1.5 and even rows on -1 in the first variable. The added |z| term skews
    // the first and third variables, while the second stays symmetric.
    x.resize(static_cast<size_t>(n) * p);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j)
        x[i + j * n] =
            (i % 2 ? 1.5 : -1.0) * (j == 0) + z(rng) + 0.7 * std::fabs(z(rng)) * (j != 1);
    w.resize(n);
    // Weights lie between 0.3 and 1 and vary by row, so a weight dropped or read from the wrong
    // row changes the sums.
    for (int i = 0; i < n; ++i) w[i] = 0.3 + 0.7 * std::fabs(std::sin(i + 1.0));
    // The lower triangle by columns for p = 3, which is why the entries go to positions 0, 1, 2,
    // 4, 5 and 8 below. There are two rows here and in sk, so g can be at most 2.
    const double lk[2][6] = {{1.1, 0.2, -0.3, 0.9, 0.1, 0.8}, {0.8, -0.1, 0.25, 1.2, 0.0, 0.7}};
    const double sk[2][3] = {{0.9, -0.2, 0.6}, {-0.4, 0.5, 0.3}};
    for (int k = 0; k < g; ++k) {
      pro.push_back(k == 0 ? 0.6 : 0.4);
      for (int j = 0; j < p; ++j) mu.push_back((k == 0 ? -1.0 : 1.5) * (j == 0) + 0.1 * j);
      Vec l(p * p, 0.0);
      l[0] = lk[k][0];
      l[1] = lk[k][1];
      l[2] = lk[k][2];
      l[4] = lk[k][3];
      l[5] = lk[k][4];
      l[8] = lk[k][5];
      fac.insert(fac.end(), l.begin(), l.end());
      for (int j = 0; j < p; ++j) skew.push_back(sk[k][j] * (c.dp ? 2.0 : 1.0));
      dof.push_back(k == 0 ? 7.0 : 25.0);
      // Pairs per component, nu + h first: component k has its pair at 2k and 2k + 1. The dof
      // check in the gradient test divides by 2e-4, which is tied to the default h = 1e-4.
      dofpm.push_back(dof.back() + h);
      dofpm.push_back(dof.back() - h);
      eval.push_back(1);
      sums.push_back(1);
      dofd.push_back(c.tdist ? 1 : 0);
    }
    // A single component takes the whole mass; this has to precede the logs taken on the next
    // line.
    if (g == 1) pro[0] = 1.0;
    for (double q : pro) logpro.push_back(std::log(q));
    sigma_from_fac();
  }
  // sigma = L L'. For the first component, entry (1,1) is 1.1 * 1.1 = 1.21 and entry (2,2) is 0.2
  // * 0.2 + 0.9 * 0.9 = 0.85.
  void sigma_from_fac() {
    sigma.assign(static_cast<size_t>(p) * p * g, 0.0);
    for (int k = 0; k < g; ++k)
      for (int a = 0; a < p; ++a)
        for (int b = 0; b < p; ++b) {
          double s = 0.0;
          for (int m = 0; m < p; ++m) s += fac[k * p * p + a + m * p] * fac[k * p * p + b + m * p];
          sigma[k * p * p + a + b * p] = s;
        }
  }
  // the factors of sigma (after a change to it)
  void fac_from_sigma() {
    // ASSERT_TRUE needs a function returning void and leaves just this function: when a matrix is
    // not positive definite, the test records the failure but the caller goes on with the old
    // factor.
    for (int k = 0; k < g; ++k) {
      Vec s(sigma.begin() + k * p * p, sigma.begin() + (k + 1) * p * p), l;
      ASSERT_TRUE(stref::chol(s, p, l));
      for (int e = 0; e < p * p; ++e) fac[k * p * p + e] = l[e];
    }
  }
  // The returned Problem borrows from this object's vectors, so the Mixture must outlive it and
  // must not resize them meanwhile.
  vk::edge::Problem problem(const Case &c) const {
    vk::edge::Problem pb;
    pb.n = n;
    pb.p = p;
    pb.g = g;
    pb.x = x.data();
    pb.tdist = c.tdist;
    pb.dp = c.dp;
    pb.grad = true;
    // Null weights mean that every row counts once, as the value test's unweighted sum expects.
    pb.w = c.weighted ? w.data() : nullptr;
    pb.eval = eval.data();
    pb.sums = sums.data();
    pb.dofd = dofd.data();
    pb.mu = mu.data();
    pb.fac = fac.data();
    pb.skew = skew.data();
    pb.dof = dof.data();
    pb.dofpm = dofpm.data();
    pb.logpro = logpro.data();
    return pb;
  }
};

// ld and tau are n x g by columns. out starts with the value, then g column sums of tau, then one
// gradient block per component.
struct Result {
  Vec ld, tau, out;
  int status = -1;
};

// Allocates zeroed buffers of the sizes loglik writes to and keeps its status, so a caller can
// check for failure before reading the numbers.
Result run(const Case &c, const Mixture &s) {
  Result r;
  r.ld.assign(static_cast<size_t>(s.n) * s.g, 0.0);
  r.tau.assign(r.ld.size(), 0.0);
  r.out.assign(vk::edge::out_size(s.p, s.g), 0.0);
  r.status = vk::edge::loglik(s.problem(c), r.ld.data(), r.tau.data(), r.out.data());
  return r;
}

// Closed forms: Omega and eta from the case's coordinates, then
// log 2 + log f(x; mu, Omega) + log F(eta'r [sqrt((nu + p) / (nu + d))]).
double ref_logdens(const Case &c, const Mixture &s, int k, int i) {
  // Uses sigma, not fac, so s.sigma must be current. The skew-t in Sigma and delta has its own
  // reference density; the other three forms are brought to Omega and eta and share the code
  // below.
  const int p = s.p;
  Vec xi(p), mu(s.mu.begin() + k * p, s.mu.begin() + (k + 1) * p);
  for (int j = 0; j < p; ++j) xi[j] = s.x[i + j * s.n];
  Vec sg(s.sigma.begin() + k * p * p, s.sigma.begin() + (k + 1) * p * p);
  const double *sk = s.skew.data() + k * p;
  if (c.tdist && !c.dp) return stref::mst_logpdf(xi.data(), p, mu.data(), sg, sk, s.dof[k]);
  Vec om = sg, eta(sk, sk + p);
  if (!c.dp) {
    // Omega = Sigma + delta delta', eta = Sigma^-1 delta / sqrt(1 + delta'Sigma^-1 delta)
    Vec l;
    // With Sigma = L L' and u = L^-1 delta, u'u is delta'Sigma^-1 delta. In one dimension, Sigma =
    // 1 and delta = 1 give a = 1, Omega = 2 and eta = 1 / sqrt(2).
    stref::chol(sg, p, l);
    Vec dl(sk, sk + p), u = stref::fsolve(l, p, dl);
    const double a = stref::dot(u, u);
    // The loop must run downwards: eta starts as a copy of delta, and row j reads the entries
    // after j, which have to hold solved values by then.
    for (int j = p - 1; j >= 0; --j) {  // back substitution: Sigma^-1 delta
      double t = u[j];
      for (int m = j + 1; m < p; ++m) t -= l[m + j * p] * eta[m];
      eta[j] = t / l[j + j * p];
    }
    for (int j = 0; j < p; ++j) eta[j] /= std::sqrt(1.0 + a);
    for (int a1 = 0; a1 < p; ++a1)
      for (int b = 0; b < p; ++b) om[a1 + b * p] += sk[a1] * sk[b];
  }
  Vec lo;
  stref::chol(om, p, lo);
  Vec r(p);
  for (int j = 0; j < p; ++j) r[j] = xi[j] - mu[j];
  // z = L^-1 r for Omega's factor, so z'z is the squared Mahalanobis distance of the row.
  Vec z = stref::fsolve(lo, p, r);
  const double d = stref::dot(z, z), q = stref::dot(eta, r);
  if (!c.tdist) {
    // erfc(-q / sqrt 2) / 2 is the normal distribution function at q, and it keeps its digits in
    // the lower tail where 1 - erfc(q / sqrt 2) / 2 would cancel. At q = 0 it is 0.5, which
    // offsets the log 2 and leaves the plain normal density.
    const double phi = 0.5 * std::erfc(-q / std::sqrt(2.0));
    return std::log(2.0) - 0.5 * p * (std::log(2.0) + stref::logpi()) -
           0.5 * stref::logdet_chol(lo, p) - 0.5 * d + std::log(phi);
  }
  // The skewing factor is a t distribution function with nu + p degrees of freedom. Its argument
  // shrinks for distant rows: with nu = 7 and p = 3 the multiplier is 1 at d = 3 and below 1
  // beyond.
  const double nu = s.dof[k];
  return std::log(2.0) + stref::mvt_logpdf(xi.data(), p, mu.data(), om, nu) +
         std::log(stref::tcdf(q * std::sqrt((nu + p) / (nu + d)), nu + p));
}

const std::vector<Case> &cases() {
  static const std::vector<Case> c = {
      {"skew-t, Sigma and delta, two components", true, false, false, 2},
      {"skew-normal, Sigma and delta, two components", false, false, false, 2},
      {"skew-t, Omega and eta, two components", true, true, false, 2},
      {"skew-normal, Omega and eta, one weighted component", false, true, true, 1},
      {"skew-t, Omega and eta, one weighted component", true, true, true, 1}};
  return c;
}

TEST(EdgeLoglik, ValueIsTheMixtureOfTheClosedForms) {
  vk::par::set_threads(1);
  for (const Case &c : cases()) {
    // 3 * 256 + 77 = 845 rows, so the last stretch of 77 covers a block that is not full.
    Mixture s(c, 3 * 256 + 77);
    const Result r = run(c, s);
    ASSERT_EQ(r.status, 0) << c.name;
    long double ll = 0.0L;
    double worst = 0.0;
    for (int i = 0; i < s.n; ++i) {
      double mix = 0.0;
      for (int k = 0; k < s.g; ++k) {
        const double ld = ref_logdens(c, s, k, i);
        // Relative error where the log-density exceeds 1 in size, absolute error below that, so
        // values near zero do not inflate the ratio.
        worst = std::fmax(worst, std::fabs(ld - r.ld[i + k * s.n]) / std::fmax(1.0, std::fabs(ld)));
        mix += s.pro[k] * std::exp(ld);
      }
      ll += c.weighted ? s.w[i] * std::log(mix) : std::log(mix);
      // The weighted cases have one component, for which pro * f / mix is 1 whatever the density;
      // tau is compared in the two-component cases, where it says something.
      if (c.weighted) continue;
      for (int k = 0; k < s.g; ++k)
        EXPECT_NEAR(r.tau[i + k * s.n], s.pro[k] * std::exp(ref_logdens(c, s, k, i)) / mix, 1e-12)
            << c.name << " row " << i;
    }
    EXPECT_LT(worst, 1e-12) << c.name << ": component log-densities";
    EXPECT_NEAR(r.out[0], static_cast<double>(ll), 1e-12 * std::fabs(static_cast<double>(ll)))
        << c.name;
  }
}

// The gradient's entries of component k in out.
const double *grad_of(const Result &r, const Mixture &s, int k) {
  // Within a block: p entries for mu, p for the skewness, two dof sums at 2p and 2p + 1, then the
  // p x p matrix at 2p + 2. With p = 3 the matrix starts at offset 8.
  return r.out.data() + 1 + s.g + k * vk::edge::per_component(s.p);
}

TEST(EdgeLoglik, GradientIsTheDerivativeOfTheValue) {
  vk::par::set_threads(1);
  // A compromise for central differences: the truncation error falls with h squared, while the
  // rounding error of a value summed over 845 rows grows as 1 / h.
  const double h = 1e-5;
  for (const Case &c : cases()) {
    Mixture s(c, 3 * 256 + 77);
    const Result r = run(c, s);
    ASSERT_EQ(r.status, 0) << c.name;
    const int p = s.p;
    // Takes the mixture by copy and reads entry 0 of out. The library sees fac and not sigma, so a
    // change to sigma counts only after fac_from_sigma().
    auto value = [&](Mixture t) { return run(c, t).out[0]; };
    double scale = 1.0, worst = 0.0;
    // Errors are collected first and judged at the end, because the tolerance uses the largest
    // numeric derivative, known only once all entries have been visited.
    std::vector<std::pair<std::string, double>> errs;
    for (int k = 0; k < s.g; ++k) {
      const double *gk = grad_of(r, s, k);
      auto check = [&](const std::string &what, double analytic, double numeric) {
        scale = std::fmax(scale, std::fabs(numeric));
        errs.push_back({what + " of component " + std::to_string(k + 1), analytic - numeric});
      };
      for (int j = 0; j < p; ++j) {
        Mixture a = s, b = s;
        a.mu[k * p + j] += h;
        b.mu[k * p + j] -= h;
        check("mu " + std::to_string(j + 1), gk[j], (value(a) - value(b)) / (2 * h));
        a = s;
        b = s;
        a.skew[k * p + j] += h;
        b.skew[k * p + j] -= h;
        check(std::string(c.dp ? "eta " : "delta ") + std::to_string(j + 1), gk[p + j],
              (value(a) - value(b)) / (2 * h));
      }
      // the symmetric matrix: d value = sum_rc G_rc dS_rc
      for (int cc = 0; cc < p; ++cc)
        for (int rr = 0; rr <= cc; ++rr) {
          Mixture a = s, b = s;
          for (Mixture *t : {&a, &b}) {
            const double e = t == &a ? h : -h;
            // Both mirror entries move together to keep the matrix symmetric, so an off-diagonal
            // step changes the value by G_rc + G_cr = 2 G_rc per unit. The check therefore doubles
            // G off the diagonal and leaves it as it is on the diagonal.
            t->sigma[k * p * p + rr + cc * p] += e;
            if (rr != cc) t->sigma[k * p * p + cc + rr * p] += e;
            t->fac_from_sigma();
          }
          const double G = gk[2 * p + 2 + rr + cc * p];
          check("matrix entry " + std::to_string(rr + 1) + "," + std::to_string(cc + 1),
                rr == cc ? G : 2.0 * G, (value(a) - value(b)) / (2 * h));
        }
      if (c.tdist) {
        // the sums at nu +- 1e-4: their difference against that of the value
        Mixture a = s, b = s;
        // dofpm stays at its constructed values: the numeric side moves dof, while the analytic
        // side comes from the two sums already in gk, taken at the same distance of 1e-4.
        a.dof[k] += 1e-4;
        b.dof[k] -= 1e-4;
        check("dof", (gk[2 * p] - gk[2 * p + 1]) / 2e-4, (value(a) - value(b)) / 2e-4);
      }
    }
    for (const auto &e : errs) worst = std::fmax(worst, std::fabs(e.second));
    for (const auto &e : errs)
      EXPECT_LT(std::fabs(e.second), 1e-6 * scale) << c.name << ": " << e.first;
    // the proportions' sums: the column sums of tau
    for (int k = 0; k < s.g; ++k) {
      double st = 0.0;
      for (int i = 0; i < s.n; ++i) st += r.tau[i + k * s.n];
      EXPECT_NEAR(r.out[1 + k], st, 1e-10 * s.n) << c.name;
    }
  }
}

TEST(EdgeLoglik, SameBitsOnAnyNumberOfThreads) {
  for (const Case &c : cases()) {
    // 5219 rows, enough blocks to spread over 7 threads, again with a short last one.
    Mixture s(c, 20 * 256 + 99);
    // The single-thread run is the reference. memcmp compares bytes, so a sum added up in an order
    // that depends on the thread count fails even when it differs in the last bit alone.
    vk::par::set_threads(1);
    const Result one = run(c, s);
    ASSERT_EQ(one.status, 0) << c.name;
    for (int t : {2, 7}) {
      vk::par::set_threads(t);
      const Result r = run(c, s);
      EXPECT_EQ(r.status, 0) << c.name << ", " << t << " threads";
      EXPECT_EQ(0, std::memcmp(r.ld.data(), one.ld.data(), r.ld.size() * sizeof(double)))
          << c.name << ", " << t << " threads: ld";
      EXPECT_EQ(0, std::memcmp(r.tau.data(), one.tau.data(), r.tau.size() * sizeof(double)))
          << c.name << ", " << t << " threads: tau";
      EXPECT_EQ(0, std::memcmp(r.out.data(), one.out.data(), r.out.size() * sizeof(double)))
          << c.name << ", " << t << " threads: value and gradient";
    }
  }
  // The thread count outlives the test, so it is put back to 1 for whatever runs next in this
  // process.
  vk::par::set_threads(1);
}

TEST(EdgeLoglik, AFactorThatIsNotPositiveFails) {
  vk::par::set_threads(1);
  const struct {
    const char *name;
    double diag;
  } bad[] = {{"zero", 0.0}, {"negative", -0.5}, {"infinite", INFINITY}, {"NaN", NAN}};
  for (const Case &c : cases())
    for (const auto &b : bad) {
      Mixture s(c, 300);
      // Breaks the middle diagonal entry of the last component: position 4 in a 3 x 3 matrix,
      // shifted by 9 when there are two components. A check of the first pivot or the first
      // component alone would miss it.
      s.fac[s.g == 1 ? 4 : 9 + 4] = b.diag;
      EXPECT_EQ(run(c, s).status, 1) << c.name << ": a " << b.name << " diagonal entry";
    }
}

// ---- the climb's coordinates (edge::climb) and the profiled component ------

using vk::edge::Form;

// One setting of the climb: shared gives all components one factor, form fixes its shape, held
// sets the norm of eta (NaN leaves that component's norm free), and a 0 in dofs holds that
// component's degrees of freedom.
struct ClimbCase {
  std::string name;
  bool tdist, dp, shared;
  Form form;
  int g;
  bool weighted;
  Vec held;             // empty: none held
  IVec free, dofs;      // empty: every component
};

const std::vector<ClimbCase> &climb_cases() {
  static const std::vector<ClimbCase> c = {
      {"skew-t, one full factor shared by two components", true, false, true, Form::kFull, 2,
       false, {}, {}, {}},
      {"skew-normal, a diagonal factor each", false, false, false, Form::kDiag, 2, false, {}, {}, {}},
      {"skew-t, a multiple of the identity each, one dof held", true, false, false, Form::kIso, 2,
       false, {}, {}, {1, 0}},
      {"skew-normal, one diagonal factor shared", false, false, true, Form::kDiag, 2, false, {}, {}, {}},
      {"skew-t, Omega and eta, eta of component 2 held at 5", true, true, false, Form::kFull, 2,
       false, {NAN, 5.0}, {}, {}},
      {"skew-normal, Omega and eta, one weighted component", false, true, false, Form::kFull, 1,
       true, {}, {}, {}},
      {"skew-t, Omega and eta, one weighted component held at 3", true, true, false, Form::kFull, 1,
       true, {3.0}, {}, {}}};
  return c;
}

// Ties a case to its data, its flags and a starting point v. climb() rebuilds the pointers at
// every call, so a copied ClimbRun refers to its own vectors and can be altered apart from the
// original.
struct ClimbRun {
  ClimbCase c;
  Mixture m;
  IVec free, dofs;
  Vec v, cache;
  ClimbRun(const ClimbCase &cs, int n) : c(cs), m(Case{cs.name, cs.tdist, cs.dp, cs.weighted, cs.g}, n) {
    const int g = cs.g, p = m.p;
    // The flags must be filled before climb() is called below, since it lends out their addresses,
    // and v can be sized only from the Climb it returns.
    free = cs.free.empty() ? IVec(g, 1) : cs.free;
    dofs = cs.dofs.empty() ? IVec(g, 1) : cs.dofs;
    vk::edge::Climb cl = climb();
    v.assign(vk::edge::climb_size(cl), 0.0);
    // log ratios, locations, skewness, dof coordinates, factor coordinates
    size_t at = 0;
    // A log ratio of 0.4 against the last component gives proportions 1.4918 / 2.4918 = 0.599 and
    // 0.401. One component has no ratio, and the loop is skipped.
    for (int k = 0; k + 1 < g; ++k) v[at++] = 0.4;
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) v[at++] = (k == 0 ? -1.0 : 1.5) * (j == 0) + 0.1 * j;
    const double sk[2][3] = {{0.9, -0.2, 0.6}, {-0.4, 0.5, 0.3}};
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) v[at++] = sk[k][j] * (cs.dp ? 2.0 : 1.0);
    if (cs.tdist)
      for (int k = 0; k < g; ++k) v[at++] = k == 0 ? -2.5 : -1.0;
    const double fc[6] = {0.1, -0.2, 0.05, 0.3, -0.25, 0.15};
    // Whatever is left of v belongs to the factors, and its length depends on form and shared. The
    // six constants repeat with 0.01 added per round, so two full factors come out different.
    for (int i = 0; at < v.size(); ++i) v[at++] = fc[i % 6] + 0.01 * (i / 6);
  }
  // Only x and w are taken from m; the parameters in m play no part here, since the climb gets its
  // own from the coordinates.
  vk::edge::Climb climb() const {
    vk::edge::Climb cl;
    cl.n = m.n;
    cl.p = m.p;
    cl.g = c.g;
    cl.x = m.x.data();
    cl.tdist = c.tdist;
    cl.dp = c.dp;
    cl.shared = c.shared;
    cl.form = c.form;
    cl.held = c.held.empty() ? nullptr : c.held.data();
    cl.free = free.data();
    cl.dofs = dofs.data();
    cl.cache = cache.empty() ? nullptr : cache.data();
    cl.w = c.weighted ? m.w.data() : nullptr;
    return cl;
  }
  // Entry 0 of the result is the value and entry 1 + i the derivative in coordinate i. The check
  // is an EXPECT because ASSERT cannot be used in a function that returns a value.
  Vec run(const Vec &at) const {
    Vec out(1 + at.size(), 0.0);
    EXPECT_EQ(vk::edge::climb(climb(), at.data(), out.data()), 0) << c.name;
    return out;
  }
};

// The parameters at the coordinates v of case c into s, formed here:
// proportions e / sum e (e = exp of the log ratios, 1 for the last),
// locations, the skewness (eta scaled to the held norm), dof = 2.0001 +
// 197.9999 / (1 + e^-v), the factors L = e^v I (iso), diag(e^v) (diag) or
// e^v on the diagonal and the entries below it by columns (full).
void params_at(const ClimbCase &c, const Vec &vv, Mixture &s) {
  // Overwrites logpro, mu, skew, fac and, for the t, dof. pro, sigma and dofpm keep their old
  // values, so afterwards s suits loglik's value and log-densities but not ref_logdens or the dof
  // sums.
  const int g = c.g, p = s.p;
  const double *v = vv.data();
  Vec e(g, 1.0);
  double se = 0.0;
  for (int k = 0; k + 1 < g; ++k) e[k] = std::exp(v[k]);
  for (double t : e) se += t;
  s.logpro.clear();
  for (int k = 0; k < g; ++k) s.logpro.push_back(std::log(e[k] / se));
  // The blocks lie end to end in the order the ClimbRun constructor fills them. A skew-normal has
  // no dof block, so its factor coordinates begin where dv points.
  const double *mu = v + (g - 1), *sk = mu + p * g, *dv = sk + p * g, *fv = dv + (c.tdist ? g : 0);
  s.mu.assign(mu, mu + p * g);
  s.skew.assign(sk, sk + p * g);
  for (int k = 0; k < g; ++k) {
    // Only the direction of the coordinates counts when the norm is held, and they must not all be
    // zero. Component 2 starts at eta = (-0.8, 1, 0.6) with norm sqrt(2); held at 5 it becomes
    // about (-2.83, 3.54, 2.12).
    if (!c.held.empty() && !std::isnan(c.held[k])) {
      double nu = 0.0;
      for (int j = 0; j < p; ++j) nu += sk[k * p + j] * sk[k * p + j];
      for (int j = 0; j < p; ++j) s.skew[k * p + j] = c.held[k] * sk[k * p + j] / std::sqrt(nu);
    }
    // The logistic keeps nu between 2.0001 and 200 for any coordinate. The starting -2.5 gives
    // about 17.02 and -1 about 55.25.
    if (c.tdist) s.dof[k] = 2.0001 + 197.9999 / (1.0 + std::exp(-dv[k]));
    const int nc = c.form == Form::kIso ? 1 : c.form == Form::kDiag ? p : p * (p + 1) / 2;
    // For p = 3 a factor takes 1, 3 or 6 coordinates. A shared factor is read from the same place
    // for every k.
    const double *f = fv + (c.shared ? 0 : k) * nc;
    double *l = s.fac.data() + k * p * p;
    // Clears what the previous factor left below the diagonal, which the iso and diag forms would
    // not overwrite.
    for (int e2 = 0; e2 < p * p; ++e2) l[e2] = 0.0;
    for (int j = 0; j < p; ++j) l[j + j * p] = std::exp(f[c.form == Form::kIso ? 0 : j]);
    // The first p coordinates were the diagonal; for p = 3 the next three go to (2,1), (3,1) and
    // (3,2).
    if (c.form == Form::kFull)
      for (int j = 0, at = p; j < p; ++j)
        for (int i = j + 1; i < p; ++i) l[i + j * p] = f[at++];
  }
}

// The value is loglik's at those parameters.
TEST(EdgeClimb, ValueIsTheLoglikAtTheParametersOfTheCoordinates) {
  vk::par::set_threads(1);
  for (const ClimbCase &c : climb_cases()) {
    ClimbRun r(c, 3 * 256 + 77);
    // Changing r.m before the climb runs does no harm: the climb takes its parameters from r.v.
    params_at(c, r.v, r.m);
    const Vec out = r.run(r.v);
    const Result want = run(Case{c.name, c.tdist, c.dp, c.weighted, c.g}, r.m);
    ASSERT_EQ(want.status, 0) << c.name;
    EXPECT_NEAR(out[0], want.out[0], 1e-12 * std::fabs(want.out[0])) << c.name;
  }
}

TEST(EdgeClimb, GradientIsTheDerivativeInEveryCoordinate) {
  vk::par::set_threads(1);
  const double h = 1e-4;
  for (const ClimbCase &c : climb_cases()) {
    ClimbRun r(c, 2 * 256 + 31);
    const Vec out = r.run(r.v);
    // Start of the dof block: past g - 1 log ratios, p * g locations and p * g skewness entries,
    // which is 1 + 12 = 13 for two components.
    const int dofs_at = (c.g - 1) + 2 * r.m.p * c.g;
    double scale = 1.0;
    Vec num(r.v.size());
    for (size_t i = 0; i < r.v.size(); ++i) {
      Vec a = r.v, b = r.v;
      a[i] += h;
      b[i] -= h;
      // Two full climbs per coordinate. Both go through the whole map from coordinates to
      // parameters, so the chain rule for proportions, logistic, exponentials and held norms is
      // tested along with the density.
      num[i] = (r.run(a)[0] - r.run(b)[0]) / (2 * h);
      scale = std::fmax(scale, std::fabs(num[i]));
    }
    for (size_t i = 0; i < r.v.size(); ++i) {
      const bool held_dof = c.tdist && static_cast<int>(i) >= dofs_at &&
                            static_cast<int>(i) < dofs_at + c.g && !r.dofs[i - dofs_at];
      // a held dof gets no gradient (its coordinate still moves the value)
      if (held_dof)
        EXPECT_EQ(out[1 + i], 0.0) << c.name << ": held dof coordinate " << i;
      else
        EXPECT_NEAR(out[1 + i], num[i], 1e-6 * scale) << c.name << ": coordinate " << i;
    }
  }
}

// Component 1 held (its log-densities from the cache, loglik's at the
// coordinates' parameters): the value and component 2's gradient those of
// the climb with every component free, component 1's gradient 0.
TEST(EdgeClimb, AComponentHeldFixedTakesTheCacheAndGetsNoGradient) {
  vk::par::set_threads(1);
  for (const ClimbCase &c : climb_cases()) {
    // Holding one component needs a second one to stay free, and a shared factor belongs to both,
    // so its gradient could not be zero for one of them.
    if (c.g < 2 || c.shared) continue;
    ClimbRun r(c, 700);
    const Vec full = r.run(r.v);
    ClimbRun h = r;
    // The parameters must be in h.m before the cache is computed, because the cached log-densities
    // have to belong to the same coordinates as the climb.
    params_at(c, r.v, h.m);
    h.cache = run(Case{c.name, c.tdist, c.dp, c.weighted, c.g}, h.m).ld;
    h.free = {0, 1};
    const Vec part = h.run(h.v);
    EXPECT_NEAR(part[0], full[0], 1e-12 * std::fabs(full[0])) << c.name << ": value";
    const int p = r.m.p, g = c.g, nc = c.form == Form::kIso ? 1 : c.form == Form::kDiag ? p : p * (p + 1) / 2;
    // the coordinates of component k: its location, skewness, dof and factor
    auto of = [&](int k) {
      std::vector<int> at;
      for (int j = 0; j < p; ++j) at.push_back((g - 1) + k * p + j);
      for (int j = 0; j < p; ++j) at.push_back((g - 1) + p * g + k * p + j);
      if (c.tdist) at.push_back((g - 1) + 2 * p * g + k);
      for (int j = 0; j < nc; ++j) at.push_back((g - 1) + 2 * p * g + (c.tdist ? g : 0) + k * nc + j);
      return at;
    };
    for (int i : of(0)) EXPECT_EQ(part[1 + i], 0.0) << c.name << ": held component, coordinate " << i;
    for (int i : of(1))
      EXPECT_NEAR(part[1 + i], full[1 + i], 1e-9 * std::fmax(1.0, std::fabs(full[1 + i])))
          << c.name << ": free component, coordinate " << i;
    // The log ratio keeps its gradient although component 1 is held: the cache fixes the density
    // of that component, not its share of the mixture.
    EXPECT_NEAR(part[1], full[1], 1e-9 * std::fmax(1.0, std::fabs(full[1]))) << c.name << ": proportion";
  }
}

TEST(EdgeClimb, SameBitsOnAnyNumberOfThreads) {
  for (const ClimbCase &c : climb_cases()) {
    ClimbRun r(c, 20 * 256 + 99);
    vk::par::set_threads(1);
    const Vec one = r.run(r.v);
    for (int t : {2, 7}) {
      vk::par::set_threads(t);
      const Vec o = r.run(r.v);
      EXPECT_EQ(0, std::memcmp(o.data(), one.data(), o.size() * sizeof(double)))
          << c.name << ", " << t << " threads";
    }
  }
  vk::par::set_threads(1);
}

// The profiled component against the closed form: with Omega = S, the
// weighted scatter, sum_i w_i r_i'S^-1 r_i = p sum w, so the value is
// sum_i w_i log(2 phi(r_i; S) Phi(eta'r_i)) less sum w (log 2 - p/2 log 2 pi
// - p/2); its gradient against central differences; a singular scatter fails.
TEST(EdgeProfile, ValueIsTheWeightedSkewNormalAtTheScatterWithItsGradient) {
  // Supplies just x and w here; mu and eta come from the cases below, and the matrix is found by
  // the profile itself.
  Mixture s(Case{"profile", false, true, true, 1}, 500);
  const int n = s.n, p = s.p;
  const struct {
    const char *name;
    Vec mu, eta;
  } cases[] = {{"eta across the axes", {-0.3, 0.2, 0.4}, {1.1, -0.6, 0.3}},
               {"eta far towards the edge", {-2.0, -1.5, -1.0}, {30.0, 8.0, -4.0}}};
  for (const auto &c : cases) {
    // Layout of out: the value, p entries for mu, p for eta, then the p x p scatter from 1 + 2p
    // on.
    Vec out(vk::edge::profile_size(p));
    ASSERT_EQ(vk::edge::profile(n, p, s.x.data(), s.w.data(), c.mu.data(), c.eta.data(),
                                out.data()),
              0)
        << c.name;
    double sw = 0.0;
    for (double t : s.w) sw += t;
    // The scatter is taken about the given mu, not the sample mean, and divided by the total
    // weight, so it moves whenever mu does.
    Vec S(p * p, 0.0);
    for (int i = 0; i < n; ++i)
      for (int a = 0; a < p; ++a)
        for (int b = 0; b < p; ++b)
          S[a + b * p] += s.w[i] * (s.x[i + a * n] - c.mu[a]) * (s.x[i + b * n] - c.mu[b]) / sw;
    for (int e = 0; e < p * p; ++e)
      EXPECT_NEAR(out[1 + 2 * p + e], S[e], 1e-13) << c.name << ": scatter entry " << e;
    Vec l;
    ASSERT_TRUE(stref::chol(S, p, l)) << c.name;
    double want = 0.0;
    for (int i = 0; i < n; ++i) {
      Vec r(p);
      for (int j = 0; j < p; ++j) r[j] = s.x[i + j * n] - c.mu[j];
      const Vec z = stref::fsolve(l, p, r);
      const double q = stref::dot(c.eta, r);
      want += s.w[i] * (std::log(2.0) - 0.5 * p * (std::log(2.0) + stref::logpi()) -
                        0.5 * stref::logdet_chol(l, p) - 0.5 * stref::dot(z, z) +
                        std::log(0.5 * std::erfc(-q / std::sqrt(2.0))));
    }
    // At this S the quadratic terms add up to -sw * p / 2, so removing the constants leaves -sw /
    // 2 * log det S plus the weighted sum of log Phi(eta'r).
    want -= sw * (std::log(2.0) - 0.5 * p * (std::log(2.0) + stref::logpi()) - 0.5 * p);
    EXPECT_NEAR(out[0], want, 1e-10 * std::fabs(want)) << c.name;
    const double h = 1e-6;
    Vec th = c.mu;
    th.insert(th.end(), c.eta.begin(), c.eta.end());
    // Each call forms the scatter anew from the shifted mu, so the difference quotient is the
    // total derivative and includes the effect of mu through S.
    auto value = [&](const Vec &t) {
      Vec o(vk::edge::profile_size(p));
      vk::edge::profile(n, p, s.x.data(), s.w.data(), t.data(), t.data() + p, o.data());
      return o[0];
    };
    for (int i = 0; i < 2 * p; ++i) {
      Vec a = th, b = th;
      a[i] += h;
      b[i] -= h;
      const double num = (value(a) - value(b)) / (2 * h);
      EXPECT_NEAR(out[1 + i], num, 1e-6 * std::fmax(1.0, std::fabs(num)))
          << c.name << ": gradient entry " << i;
    }
  }
  // every row on a plane through mu: S singular
  Vec flat = s.x;
  // The third column equals mu's third entry in every row, so its residuals are exactly zero and
  // so are the third row and column of S. The last pivot is then 0, and the profile has to return
  // 1.
  for (int i = 0; i < n; ++i) flat[i + 2 * n] = 0.25;
  const Vec mu = {0.0, 0.0, 0.25}, eta = {1.0, 0.0, 0.0};
  Vec out(vk::edge::profile_size(p));
  EXPECT_EQ(vk::edge::profile(n, p, flat.data(), s.w.data(), mu.data(), eta.data(), out.data()), 1)
      << "rows on a plane through mu";
}

}  // namespace
