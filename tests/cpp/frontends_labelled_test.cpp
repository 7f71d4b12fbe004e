// Labelled-data and prediction front ends (emskewda_, emskewpred_) and the
// component density dispatcher (ddmix).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frontends_sim.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace {

// Negative and nonzero, so it differs from the zeros that the front end writes when it clears its
// sums.
constexpr double kSentinel = -7.75;

// Holds every argument of emskewda_ and owns all its storage, so copying an object gives an
// independent set of inputs. The status starts at -9, a value no test expects.
struct DaArgs {
  int n, p, g, covtype, distr, itmax;
  double epsilon = 1e-9;
  std::vector<double> x, pro, mu, sigma, dof, delta, tau, w1, w2, w3, w4, sumtau, s1, s2, s3,
      locsum, skewsum, scatsum, lktrace;
  double loglik = kSentinel;
  std::vector<int> clust;
  int error = -9;

  DaArgs(const fsim::Data &d, int covtype_, int distr_, int itmax_)
      : n(d.n), p(d.p), g(d.g), covtype(covtype_), distr(distr_), itmax(itmax_), x(d.x),
        clust(d.label) {
    // With n = 90, p = 2, g = 3, ng is 270 and pg is 6; sigma and scatsum take pg * p = 12.
    const std::size_t ng = std::size_t(n) * g, pg = std::size_t(p) * g;
    for (auto *v : {&pro, &dof, &sumtau, &s1, &s2, &s3}) v->assign(g, kSentinel);
    for (auto *v : {&mu, &delta, &locsum, &skewsum}) v->assign(pg, kSentinel);
    for (auto *v : {&sigma, &scatsum}) v->assign(pg * p, kSentinel);
    for (auto *v : {&tau, &w1, &w2, &w3, &w4}) v->assign(ng, kSentinel);
    // One entry per iteration, and at least one, so that data() points to an element even when
    // itmax is 0 or negative.
    lktrace.assign(itmax > 0 ? itmax : 1, kSentinel);
  }
  void run() {
    emskewda_(x.data(), &n, &p, &g, &covtype, &distr, pro.data(), mu.data(), sigma.data(),
              dof.data(), delta.data(), tau.data(), w1.data(), w2.data(), w3.data(), w4.data(),
              sumtau.data(), s1.data(), s2.data(), s3.data(), locsum.data(), skewsum.data(),
              scatsum.data(), &loglik, lktrace.data(), clust.data(), &itmax, &epsilon, &error);
  }
};

// The expected value is a parameter because the tests look both for the sentinel and for cleared
// zeros. An empty vector passes.
bool all_is(const std::vector<double> &v, double want) {
  for (double e : v)
    if (!fsim::same_bits(e, want)) return false;
  return true;
}

TEST(Emskewda, UnknownFamilyOnlyClearsTheSums) {
  fsim::Data d = fsim::separated(20, 2, 3, 1);
  // One value above the valid range, one just below it and one negative.
  for (int distr : {7, 0, -2}) {
    DaArgs a(d, 3, distr, 5);
    a.run();
    EXPECT_EQ(a.error, 0) << distr;
    // These four are cleared whether or not the family is known.
    for (auto *v : {&a.sumtau, &a.s1, &a.s2, &a.s3}) EXPECT_TRUE(all_is(*v, 0.0)) << distr;
    // locsum, skewsum and scatsum must keep the sentinel: despite their names they are not among
    // the sums the front end clears.
    for (auto *v : {&a.pro, &a.mu, &a.sigma, &a.dof, &a.delta, &a.tau, &a.w1, &a.w2, &a.w3,
                    &a.w4, &a.locsum, &a.skewsum, &a.scatsum, &a.lktrace})
      EXPECT_TRUE(all_is(*v, kSentinel)) << distr;
    EXPECT_TRUE(fsim::same_bits(a.loglik, kSentinel)) << distr;
  }
}

// The family driver receives the front end's arrays by position.
TEST(Emskewda, EachFamilyDriverGetsItsSlots) {
  fsim::Data d = fsim::separated(90, 2, 3, 2, 3.0);
  for (int distr = 1; distr <= 4; ++distr) {
    for (int covtype : {1, 3, 4}) {
      const std::string who = "distr " + std::to_string(distr) + " covtype " +
                              std::to_string(covtype);
      DaArgs a(d, covtype, distr, 30);
      // Copied before the run, so the direct driver call starts from the same inputs as the front
      // end.
      DaArgs b = a;
      a.run();
      // Codes 0 and 1 both go on to the comparison with the direct call; any other code ends the
      // test.
      ASSERT_TRUE(a.error == 0 || a.error == 1) << who << " error " << a.error;
      // The driver called directly; the front end clears the four sums first.
      for (auto *v : {&b.sumtau, &b.s1, &b.s2, &b.s3}) v->assign(b.g, 0.0);
      // Replaces the initial -9, so that a driver which leaves the status alone compares as 0.
      b.error = 0;
      switch (distr) {
        case 1:
          // The normal driver takes no dof, delta, w arrays or s1 to s3, but it does take locsum,
          // skewsum and scatsum.
          emmvnda_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.pro.data(), b.mu.data(),
                   b.sigma.data(), b.tau.data(), b.sumtau.data(), b.locsum.data(),
                   b.skewsum.data(), b.scatsum.data(), &b.loglik, b.lktrace.data(),
                   b.clust.data(), &b.itmax, &b.epsilon, &b.error);
          break;
        case 2:
          // s1 and s3 are passed and s2 is left out, matching the slots the t family uses
          // elsewhere.
          emmvtda_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.pro.data(), b.mu.data(),
                   b.sigma.data(), b.dof.data(), b.tau.data(), b.w1.data(), b.sumtau.data(),
                   b.s1.data(), b.s3.data(), b.locsum.data(), b.skewsum.data(),
                   b.scatsum.data(), &b.loglik, b.lktrace.data(), b.clust.data(), &b.itmax,
                   &b.epsilon, &b.error);
          break;
        case 3:
          // Takes delta and w1, w2 with s1, but no dof.
          emmsnda_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.pro.data(), b.mu.data(),
                   b.sigma.data(), b.delta.data(), b.tau.data(), b.w1.data(), b.w2.data(),
                   b.sumtau.data(), b.s1.data(), b.locsum.data(), b.skewsum.data(),
                   b.scatsum.data(), &b.loglik, b.lktrace.data(), b.clust.data(), &b.itmax,
                   &b.epsilon, &b.error);
          break;
        case 4:
          // The only driver that takes all the work arrays, so it is the one most exposed to a
          // shifted argument.
          emmstda_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.pro.data(), b.mu.data(),
                   b.sigma.data(), b.dof.data(), b.delta.data(), b.tau.data(), b.w1.data(),
                   b.w2.data(), b.w3.data(), b.w4.data(), b.sumtau.data(), b.s1.data(),
                   b.s2.data(), b.s3.data(), b.locsum.data(), b.skewsum.data(),
                   b.scatsum.data(), &b.loglik, b.lktrace.data(), b.clust.data(), &b.itmax,
                   &b.epsilon, &b.error);
          break;
      }
      // The front end must hand on the driver's code unchanged, which includes a 1.
      EXPECT_EQ(a.error, b.error) << who;
      // Unused arrays are compared as well. If the front end passed the wrong slot, one side would
      // hold a computed value and the other a sentinel or 0.
      for (auto pr : {std::make_pair(&a.pro, &b.pro), std::make_pair(&a.mu, &b.mu),
                      std::make_pair(&a.sigma, &b.sigma), std::make_pair(&a.dof, &b.dof),
                      std::make_pair(&a.delta, &b.delta), std::make_pair(&a.tau, &b.tau),
                      std::make_pair(&a.w1, &b.w1), std::make_pair(&a.w2, &b.w2),
                      std::make_pair(&a.w3, &b.w3), std::make_pair(&a.w4, &b.w4),
                      std::make_pair(&a.sumtau, &b.sumtau), std::make_pair(&a.s1, &b.s1),
                      std::make_pair(&a.s2, &b.s2), std::make_pair(&a.s3, &b.s3),
                      std::make_pair(&a.locsum, &b.locsum),
                      std::make_pair(&a.skewsum, &b.skewsum),
                      std::make_pair(&a.scatsum, &b.scatsum),
                      std::make_pair(&a.lktrace, &b.lktrace)})
        EXPECT_TRUE(fsim::same_bits(*pr.first, *pr.second)) << who;
      EXPECT_TRUE(fsim::same_bits(a.loglik, b.loglik)) << who;
      if (distr == 1) {
        // Positions 10, 11, 13-16 and 22 untouched; 18-20 only cleared.
        for (auto *v : {&a.dof, &a.delta, &a.w1, &a.w2, &a.w3, &a.w4, &a.skewsum})
          EXPECT_TRUE(all_is(*v, kSentinel)) << who;
        // The zeros come from the front end's clearing, since the normal driver receives none of
        // these three.
        for (auto *v : {&a.s1, &a.s2, &a.s3}) EXPECT_TRUE(all_is(*v, 0.0)) << who;
      }
      // Labelled fit: proportions are the label frequencies.
      for (int k = 0; k < a.g; ++k) EXPECT_DOUBLE_EQ(a.pro[k], 1.0 / 3.0) << who;
    }
  }
}

}  // namespace
