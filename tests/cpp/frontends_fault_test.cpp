// Scratch failure through the front ends (fault-injection build,
// -DVELKORA_FAULT_INJECTION=ON): whichever allocation of a call fails, the
// call reports VELKORA_ENOMEM unchanged -- never offset into a driver or
// start-up code -- and writes no criteria or partition after it.  Skipped in
// ordinary builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontends_sim.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"

#ifdef VELKORA_FAULT_INJECTION
// As the tests use it, 0 lets a run complete so that its allocations can be counted, a positive
// nth makes that allocation fail, and -1 disarms.
extern "C" void velkora_fault_arm(long nth);
// Read straight after a run armed with 0, before the next arming; the result is the upper bound
// for the failing index.
extern "C" long velkora_fault_count(void);
#endif

namespace {

#ifdef VELKORA_FAULT_INJECTION

// Exactly representable in binary, so an untouched value compares equal bit for bit.
constexpr double kSentinel = 4.125;

// One complete argument set for every front end, fixed at 40 observations, 2 dimensions and 2
// components. Each run gets its own object, because a failed call may leave arrays half written
// and those must not become the start of the next one.
struct Arrays {
  fsim::Data d;
  int n, p, g, covtype = 3, distr = 1, itmax = 25, niter = 3;
  double epsilon = 1e-8, loglik = kSentinel, aic = kSentinel, bic = kSentinel;
  // spare is a single element that stands in for all three spare arguments where a routine asks
  // for them.
  std::vector<double> pro, mu, sigma, dof, delta, tau, w1, w2, w3, w4, sumtau, s1, s2, s3,
      lktrace, locsum, skewsum, scatsum, spare{0.0};
  std::vector<int> clust;
  // Neither success nor VELKORA_ENOMEM is assumed beforehand: a call that wrote no status would
  // leave -1 and fail the comparison with VELKORA_ENOMEM.
  int error = -1;
  // d is declared before clust, so its labels exist when clust copies them. d.label itself is
  // passed to no routine and serves later as the reference for an unchanged partition.
  explicit Arrays(int distr_) : d(fsim::separated(40, 2, 2, 77)), n(40), p(2), g(2),
                                distr(distr_), clust(d.label) {
    fsim::Start s = fsim::start_near(d);
    pro = s.pro;
    mu = s.mu;
    sigma = s.sigma;
    dof.assign(2, 5.0);
    delta.assign(4, 0.3);
    // 80 = 40 * 2, one entry per observation and component; scatsum below needs 2 * 2 * 2 = 8.
    for (auto *v : {&tau, &w1, &w2, &w3, &w4}) v->assign(80, kSentinel);
    for (auto *v : {&sumtau, &s1, &s2, &s3}) v->assign(2, kSentinel);
    lktrace.assign(itmax, kSentinel);
    for (auto *v : {&locsum, &skewsum}) v->assign(4, kSentinel);
    scatsum.assign(8, kSentinel);
  }
};

// A plain function pointer is enough because each run_ wrapper takes its whole state from Arrays,
// which lets one loop drive routines with different argument lists.
struct Call {
  std::string name;
  int distr;
  void (*run)(Arrays &);
};

void run_fit1(Arrays &a) {
  tarvofit1(a.d.x.data(), &a.n, &a.p, &a.g, &a.covtype, &a.distr, a.pro.data(), a.mu.data(),
            a.sigma.data(), a.dof.data(), a.delta.data(), a.tau.data(), a.w1.data(),
            a.w2.data(), a.w3.data(), a.w4.data(), a.sumtau.data(), a.s1.data(), a.s2.data(),
            a.s3.data(), a.spare.data(), a.spare.data(), a.spare.data(), &a.loglik,
            a.lktrace.data(), &a.aic, &a.bic, a.clust.data(), &a.error, &a.itmax, &a.epsilon,
            &a.niter);
}
// Unlike run_fit1, this passes no spare arrays and no niter.
void run_fit2(Arrays &a) {
  tarvofit2(a.d.x.data(), &a.n, &a.p, &a.g, &a.covtype, &a.distr, a.pro.data(), a.mu.data(),
            a.sigma.data(), a.dof.data(), a.delta.data(), a.tau.data(), a.w1.data(),
            a.w2.data(), a.w3.data(), a.w4.data(), a.sumtau.data(), a.s1.data(), a.s2.data(),
            a.s3.data(), &a.loglik, a.lktrace.data(), &a.aic, &a.bic, a.clust.data(), &a.error,
            &a.itmax, &a.epsilon);
}
// niter is 3 unless a test changes it, so the allocations of the E- and M-steps are counted along
// with those of the start itself.
void run_initfit(Arrays &a) {
  initfit_(a.d.x.data(), &a.n, &a.p, &a.g, &a.covtype, &a.distr, a.pro.data(), a.mu.data(),
           a.sigma.data(), a.dof.data(), a.delta.data(), a.tau.data(), a.w1.data(), a.w2.data(),
           a.w3.data(), a.w4.data(), a.sumtau.data(), a.s1.data(), a.s2.data(), a.s3.data(),
           a.spare.data(), a.spare.data(), a.spare.data(), &a.loglik, a.clust.data(), &a.error,
           &a.niter);
}
void run_da(Arrays &a) {
  emskewda_(a.d.x.data(), &a.n, &a.p, &a.g, &a.covtype, &a.distr, a.pro.data(), a.mu.data(),
            a.sigma.data(), a.dof.data(), a.delta.data(), a.tau.data(), a.w1.data(),
            a.w2.data(), a.w3.data(), a.w4.data(), a.sumtau.data(), a.s1.data(), a.s2.data(),
            a.s3.data(), a.locsum.data(), a.skewsum.data(), a.scatsum.data(), &a.loglik,
            a.lktrace.data(), a.clust.data(), &a.itmax, &a.epsilon, &a.error);
}
void run_pred(Arrays &a) {
  emskewpred_(a.d.x.data(), &a.n, &a.p, &a.g, &a.distr, a.pro.data(), a.mu.data(),
              a.sigma.data(), a.dof.data(), a.delta.data(), a.tau.data(), a.clust.data(),
              &a.error);
}
// The routine takes no family, covariance type, dof or delta, and fixflag is local because no
// other call needs it.
void run_fdr(Arrays &a) {
  int fixflag = 10;
  tarvofdr_(a.d.x.data(), &a.n, &a.p, &a.g, &fixflag, a.pro.data(), a.mu.data(),
            a.sigma.data(), a.tau.data(), a.sumtau.data(), &a.loglik, a.lktrace.data(),
            a.clust.data(), &a.error, &a.itmax, &a.epsilon);
}

// Five front ends for each of 4 families plus one tarvofdr_ entry give 21 calls. tarvofdr_ appears
// once since its result cannot depend on distr.
std::vector<Call> calls() {
  std::vector<Call> out;
  for (int distr = 1; distr <= 4; ++distr) {
    const std::string f = " distr " + std::to_string(distr);
    out.push_back({"tarvofit1" + f, distr, run_fit1});
    out.push_back({"tarvofit2" + f, distr, run_fit2});
    out.push_back({"initfit_" + f, distr, run_initfit});
    out.push_back({"emskewda_" + f, distr, run_da});
    out.push_back({"emskewpred_" + f, distr, run_pred});
  }
  out.push_back({"tarvofdr_", 1, run_fdr});
  return out;
}

TEST(FrontendsFault, EveryScratchFailureArrivesAsItself) {
  for (const Call &c : calls()) {
    // The clean run finds how many allocations there are to fail. With a count of 3, three more
    // runs follow, failing allocation 1, 2 and 3 in turn.
    Arrays clean(c.distr);
    velkora_fault_arm(0);
    c.run(clean);
    const long count = velkora_fault_count();
    // A clean run that already reports VELKORA_ENOMEM would make the count meaningless, so the
    // test stops here.
    ASSERT_NE(clean.error, VELKORA_ENOMEM) << c.name;
    for (long k = 1; k <= count; ++k) {
      // Built before arming, so that the setup stays outside the armed stretch.
      Arrays a(c.distr);
      velkora_fault_arm(k);
      c.run(a);
      // Disarmed before the checks, so nothing after the call can meet a pending failure.
      velkora_fault_arm(-1);
      EXPECT_EQ(a.error, VELKORA_ENOMEM) << c.name << " allocation " << k << " of " << count;
      // rfind with position 0 is a prefix test; it matches both tarvofit1 and tarvofit2 for every
      // family.
      const bool fit = c.name.rfind("tarvofit", 0) == 0;
      if (fit) {
        EXPECT_TRUE(fsim::same_bits(a.aic, kSentinel) && fsim::same_bits(a.bic, kSentinel))
            << c.name << " allocation " << k;
        // clust goes in as labels and would come out as the fitted partition, so equality with
        // d.label shows it was not rewritten.
        EXPECT_EQ(a.clust, a.d.label) << c.name << " allocation " << k;
      }
      if (c.name == "tarvofdr_") {
        EXPECT_EQ(a.clust, a.d.label) << c.name << " allocation " << k;
      }
    }
  }
}

TEST(FrontendsFault, SkewTStartFailsBeforeWritingAnything) {
  Arrays a(4);
  // Without iterations only the start-up itself runs, which isolates its first allocation.
  a.niter = 0;
  const Arrays before = a;
  velkora_fault_arm(1);  // the start-up's own scratch comes first
  run_initfit(a);
  velkora_fault_arm(-1);
  EXPECT_EQ(a.error, VELKORA_ENOMEM);
  // pro, mu and sigma must still hold the values from start_near, dof 5.0, delta 0.3, and tau and
  // sumtau the sentinel. The work arrays are not compared.
  EXPECT_TRUE(fsim::same_bits(a.pro, before.pro) && fsim::same_bits(a.mu, before.mu) &&
              fsim::same_bits(a.sigma, before.sigma) && fsim::same_bits(a.dof, before.dof) &&
              fsim::same_bits(a.delta, before.delta) && fsim::same_bits(a.tau, before.tau) &&
              fsim::same_bits(a.sumtau, before.sumtau));
}

#else
TEST(FrontendsFault, NeedsFaultInjectionBuild) { GTEST_SKIP() << "fault injection off"; }
#endif

}  // namespace
