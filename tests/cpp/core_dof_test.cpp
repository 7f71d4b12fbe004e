// Degrees-of-freedom update and Brent's zero finder: getdof_, Tequ,
// Zeroin_, R_zeroin2, and their immunity to another library's R_zeroin2.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "velkora_core.h"

extern char **environ;

namespace {

// f(x) = x^2 - 2 with a call counter; info points to a Quad.
struct Quad {
  int calls = 0;
};
double quad(double x, void *info) {
  ++static_cast<Quad *>(info)->calls;
  return x * x - 2.0;
}

struct Zr {
  double root, ret, tol;
  int maxit, calls;
};

Zr zeroin(double lo, double hi, double flo, double fhi, double tol, int maxit) {
  Quad q;
  Zr r;
  r.tol = tol;
  r.maxit = maxit;
  const double lo0 = lo, hi0 = hi, flo0 = flo, fhi0 = fhi;
  r.ret = Zeroin_(&lo, &hi, &flo, &fhi, quad, reinterpret_cast<double *>(&q),
                  &r.tol, &r.maxit, &r.root);
  r.calls = q.calls;
  EXPECT_EQ(lo0, lo);
  EXPECT_EQ(hi0, hi);
  EXPECT_EQ(flo0, flo);
  EXPECT_EQ(fhi0, fhi);
  return r;
}

const double kSqrt2 = std::sqrt(2.0);

TEST(ZeroFinder, ExactZeroAtAnEndCallsNothing) {
  const Zr a = zeroin(1.0, 3.0, 0.0, 7.0, 1e-3, 30);
  EXPECT_EQ(1.0, a.root);
  EXPECT_EQ(0.0, a.tol);
  EXPECT_EQ(0, a.maxit);
  EXPECT_EQ(0, a.calls);
  const Zr b = zeroin(1.0, 3.0, -1.0, 0.0, 1e-3, 30);
  EXPECT_EQ(3.0, b.root);
  EXPECT_EQ(0.0, b.tol);
  EXPECT_EQ(0, b.maxit);
  EXPECT_EQ(0, b.calls);
  const Zr c = zeroin(1.0, 3.0, 0.0, 0.0, 1e-3, 30);
  EXPECT_EQ(1.0, c.root) << "the lower end is tested first";
}

TEST(ZeroFinder, ConvergenceAndExhaustionReports) {
  struct C {
    std::string name;
    double lo, hi, tol;
    int maxit;
    bool converges;
  };
  const std::vector<C> cases = {
      {"converges", 0.0, 2.0, 1e-10, 100, true},
      {"converges, reversed bracket", 2.0, 0.0, 1e-8, 100, true},
      {"converges, loose tolerance", 1.0, 1.5, 1e-2, 30, true},
      {"exhausted after 3 passes", 0.0, 2.0, 1e-12, 2, false},
      {"exhausted after 1 pass", 0.0, 2.0, 1e-12, 0, false},
  };
  for (const auto &c : cases) {
    const Zr r = zeroin(c.lo, c.hi, c.lo * c.lo - 2.0, c.hi * c.hi - 2.0, c.tol, c.maxit);
    EXPECT_EQ(r.ret, r.root) << c.name;
    // The root lies between b and c, so within the reported bracket width.
    EXPECT_GT(r.tol, 0.0) << c.name;
    EXPECT_LE(std::fabs(r.root - kSqrt2), r.tol) << c.name;
    if (c.converges) {
      EXPECT_EQ(r.calls, r.maxit) << c.name << ": maxit = calls made";
      EXPECT_LE(r.tol, 2.0 * (4.440892098500626e-16 * kSqrt2 + c.tol / 2) + 1e-15) << c.name;
    } else {
      EXPECT_EQ(-1, r.maxit) << c.name;
      EXPECT_EQ(c.maxit + 1, r.calls) << c.name;
    }
  }
}

TEST(ZeroFinder, MaxitZeroConvergesWithoutCallsOnATinyBracket) {
  const double lo = kSqrt2 - 1e-9, hi = kSqrt2 + 1e-9;
  const Zr r = zeroin(lo, hi, lo * lo - 2.0, hi * hi - 2.0, 1e-3, 0);
  EXPECT_EQ(0, r.maxit);
  EXPECT_EQ(0, r.calls);
  EXPECT_NEAR(2e-9, r.tol, 1e-15);
}

TEST(ZeroFinder, ExportedNameGivesTheSameReport) {
  Quad q;
  double tol = 1e-12;
  int maxit = 2;
  const double r = R_zeroin2(0.0, 2.0, -2.0, 2.0, quad, &q, &tol, &maxit);
  const Zr z = zeroin(0.0, 2.0, -2.0, 2.0, 1e-12, 2);
  EXPECT_EQ(z.root, r);
  EXPECT_EQ(z.tol, tol);
  EXPECT_EQ(-1, maxit);
}

// The equation and the update.
double F(double nu, double a, double b) {
  double rec[2] = {a, b};
  return Tequ(nu, rec);
}

TEST(Tequ, AgainstItsFormula) {
  for (double nu : {2.0001, 3.0, 10.0, 77.5, 200.0}) {
    double h = nu / 2;
    const double want = 1.7 * (std::log(nu / 2) - mydigamma_(&h) + 1) + -2.25;
    EXPECT_EQ(want, F(nu, 1.7, -2.25)) << "nu " << nu;
  }
}

std::vector<double> dof_of(int n, std::vector<double> sumtau,
                           std::vector<double> dofconst, double upper) {
  int g = static_cast<int>(sumtau.size());
  std::vector<double> dof(sumtau.size(), -1.0);
  getdof_(&n, &g, sumtau.data(), dofconst.data(), dof.data(), &upper);
  return dof;
}

// dofconst for which nu solves sumtau (log(nu/2) - psi(nu/2) + 1) + dofconst = 0.
double const_for_root(double sumtau, double nu) {
  double h = nu / 2;
  return -sumtau * (std::log(h) - mydigamma_(&h) + 1);
}

TEST(Getdof, SolvesTheEquation) {
  const int n = 100;
  for (double nu : {2.5, 4.0, 11.0, 37.0, 120.0}) {
    for (double st : {2.0, 13.0, 60.0}) {
      const double c = const_for_root(st, nu);
      const double d = dof_of(n, {st}, {c}, 200.0)[0];
      EXPECT_NEAR(nu, d, 0.002 * nu) << "root " << nu << " sumtau " << st;
      // The root found is a zero of the divided equation to the tolerance.
      EXPECT_LT(std::fabs(F(d, st / n, c / n)), 1e-3) << "root " << nu << " sumtau " << st;
    }
  }
}

TEST(Getdof, ThresholdsAndReplacementRules) {
  const int n = 50;
  const double c10 = const_for_root(30.0, 10.0);
  struct C {
    std::string name;
    double sumtau, dofconst, upper, want;
  };
  // Exact zeros at the ends: dofconst cancelling 2 F(end) with a = 2, n = 1.
  const double f_lo = F(2.0001, 2.0, 0.0), f_up = F(200.0, 2.0, 0.0);
  const std::vector<C> cases = {
      {"weight 1.999: default, equation not used", 1.999, std::nan(""), 200.0, 4.0},
      {"weight NaN: default", std::nan(""), c10, 200.0, 4.0},
      {"root beyond upper 200", 30.0, -15.0, 200.0, 200.0},
      {"root beyond upper 50", 30.0, -15.0, 50.0, 50.0},
      {"same inputs end at 50 from the labelled-data driver", 30.0, const_for_root(30.0, 120.0), 50.0, 50.0},
      {"root below 2.0001 ends at the lower end", 30.0, -3000.0, 200.0, 2.0001},
      {"root below 2.0001 ends at the lower end, upper 50", 30.0, -3000.0, 50.0, 2.0001},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.want, dof_of(n, {c.sumtau}, {c.dofconst}, c.upper)[0]) << c.name;
  EXPECT_NEAR(120.0, dof_of(n, {30.0}, {const_for_root(30.0, 120.0)}, 200.0)[0], 0.5);
  EXPECT_EQ(2.0001, dof_of(1, {2.0}, {-f_lo}, 200.0)[0]) << "exact zero at 2.0001";
  EXPECT_EQ(200.0, dof_of(1, {2.0}, {-f_up}, 200.0)[0]) << "exact zero at upper";
  // Several components in order, each on its own.
  const std::vector<double> d = dof_of(n, {1.0, 30.0, 30.0}, {0.0, c10, -15.0}, 200.0);
  EXPECT_EQ(4.0, d[0]);
  EXPECT_NEAR(10.0, d[1], 0.02);
  EXPECT_EQ(200.0, d[2]);
  // g = 0 writes nothing.
  int g = 0, nn = 5;
  double st = 9.0, dc = 1.0, dof = -1.0, up = 200.0;
  getdof_(&nn, &g, &st, &dc, &dof, &up);
  EXPECT_EQ(-1.0, dof);
}

// --- Another library's R_zeroin2 in the process -------------------------

double run_exhaustion(double *tol_out, int *maxit_out) {
  Quad q;
  double lo = 0.0, hi = 2.0, flo = -2.0, fhi = 2.0, root = 0.0;
  *tol_out = 1e-12;
  *maxit_out = 2;
  Zeroin_(&lo, &hi, &flo, &fhi, quad, reinterpret_cast<double *>(&q),
          tol_out, maxit_out, &root);
  return root;
}

const char *impostor_path() {
  static const std::string p = std::string(VELKORA_AUX_DIR) + "/libvk_zeroin_impostor.so";
  return p.c_str();
}

// Loaded globally after start-up, the impostor changes nothing.
TEST(ZeroFinderIsolation, ImpostorLoadedGloballyAfterStartUp) {
  void *h = dlopen(impostor_path(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(nullptr, h) << dlerror();
  using Fn = double (*)(double, double, double, double, double (*)(double, void *), void *, double *, int *);
  Fn fake = reinterpret_cast<Fn>(dlsym(h, "R_zeroin2"));
  ASSERT_NE(nullptr, fake);
  double t = 1.0;
  int m = 1;
  EXPECT_EQ(-12345.0, fake(0, 1, -1, 1, quad, nullptr, &t, &m)) << "impostor is live";
  double tol;
  int maxit;
  const double root = run_exhaustion(&tol, &maxit);
  EXPECT_EQ(-1, maxit);
  EXPECT_GT(tol, 0.0);
  EXPECT_LE(std::fabs(root - kSqrt2), tol);
  EXPECT_EQ(200.0, dof_of(50, {30.0}, {-15.0}, 200.0)[0]);
  dlclose(h);
}

// The situation inside R: the other library precedes Velkora in the global
// symbol scope (R's executable loads libR before any package), so every
// look-up of the public name R_zeroin2 finds it first.  The test reruns
// itself with the impostor preloaded and checks, in that child, that the
// public name is indeed taken over while Zeroin_ and getdof_ still give
// Velkora's reports.
TEST(ZeroFinderIsolation, ImpostorAheadInTheGlobalScope) {
  if (std::getenv("VK_ZEROIN_CHILD")) {
    Quad q;
    double t = 1e-12;
    int m = 2;
    EXPECT_EQ(-12345.0, R_zeroin2(0.0, 2.0, -2.0, 2.0, quad, &q, &t, &m))
        << "the public name must resolve to the impostor here";
    double tol;
    int maxit;
    const double root = run_exhaustion(&tol, &maxit);
    EXPECT_EQ(-1, maxit);
    EXPECT_GT(tol, 0.0) << "exhaustion reports the bracket width";
    EXPECT_LE(std::fabs(root - kSqrt2), tol);
    EXPECT_NEAR(10.0, dof_of(50, {30.0}, {const_for_root(30.0, 10.0)}, 200.0)[0], 0.02);
    return;
  }
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  self[len] = '\0';
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string s = *e;
    if (s.rfind("LD_PRELOAD=", 0) == 0 || s.rfind("ASAN_OPTIONS=", 0) == 0) continue;
    env.push_back(s);
  }
  const char *asan = std::getenv("ASAN_OPTIONS");
  env.push_back("VK_ZEROIN_CHILD=1");
  env.push_back(std::string("LD_PRELOAD=") + impostor_path());
  // The preloaded library comes before the sanitizer runtime in a
  // sanitizer build; that order is intended here.
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  std::vector<char *> envp;
  for (auto &s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=ZeroFinderIsolation.ImpostorAheadInTheGlobalScope";
  char *argv[] = {self, &filter[0], nullptr};
  pid_t pid;
  ASSERT_EQ(0, posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()));
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "child run with the impostor preloaded failed";
}

}  // namespace
