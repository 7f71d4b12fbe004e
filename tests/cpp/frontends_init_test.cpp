// Starting values from a partition: initfit_ and the four family routines.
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

// Negative, so it cannot be mistaken for a count, an indicator, a proportion or the starting 4
// degrees of freedom.
constexpr double kSentinel = -123.25;

// Every argument of initfit_, filled with sentinels.
struct Args {
  int n, p, g, covtype, distr, niter;
  std::vector<double> x, pro, mu, sigma, dof, delta, tau, w1, w2, w3, w4, sumtau, s1, s2,
      s3, spare1, spare2, spare3;
  double loglik = kSentinel;
  std::vector<int> clust;
  // Differs from each status the tests expect, so a routine that leaves the status unwritten is
  // noticed.
  int error = -9;

  // x and the labels are copied, so two Args built from the same Data share no storage and can be
  // run side by side and compared.
  Args(const fsim::Data &d, int covtype_, int distr_, int niter_)
      : n(d.n), p(d.p), g(d.g), covtype(covtype_), distr(distr_), niter(niter_), x(d.x),
        clust(d.label) {
    // For n = 60, p = 2, g = 2 the sizes are 120 for tau and the w arrays, 4 for mu and delta, and
    // 8 for sigma.
    const std::size_t ng = std::size_t(n) * g;
    for (auto *v : {&pro, &dof, &sumtau, &s1, &s2, &s3}) v->assign(g, kSentinel);
    for (auto *v : {&mu, &delta}) v->assign(std::size_t(p) * g, kSentinel);
    sigma.assign(std::size_t(p) * p * g, kSentinel);
    for (auto *v : {&tau, &w1, &w2, &w3, &w4}) v->assign(ng, kSentinel);
    for (auto *v : {&spare1, &spare2, &spare3}) v->assign(1, kSentinel);
  }
  // The family routine itself, with its own argument list.
  void family() {
    // The families take different subsets of the work arrays, and these calls fix which member
    // fills which position. The tests on untouched slots rely on that mapping. A distr outside
    // 1..4 calls nothing.
    double *sp1 = spare1.data(), *sp2 = spare2.data(), *sp3 = spare3.data();
    switch (distr) {
      case 1:
        initmvn_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
                 tau.data(), sumtau.data(), sp1, sp2, sp3, &loglik, clust.data(), &error,
                 &niter);
        break;
      // The t family uses w1, s1 and s3; s2 is skipped, not shifted down.
      case 2:
        initmvt_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
                 dof.data(), tau.data(), w1.data(), sumtau.data(), s1.data(), s3.data(), sp1,
                 sp2, sp3, &loglik, clust.data(), &error, &niter);
        break;
      case 3:
        initmsn_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
                 delta.data(), tau.data(), w1.data(), w2.data(), sumtau.data(), s1.data(), sp1,
                 sp2, sp3, &loglik, clust.data(), &error, &niter);
        break;
      // The skew t family is the only one that receives all of w1 to w4 and s1 to s3.
      case 4:
        initmst_(x.data(), &n, &p, &g, &covtype, pro.data(), mu.data(), sigma.data(),
                 dof.data(), delta.data(), tau.data(), w1.data(), w2.data(), w3.data(),
                 w4.data(), sumtau.data(), s1.data(), s2.data(), s3.data(), sp1, sp2, sp3,
                 &loglik, clust.data(), &error, &niter);
        break;
    }
  }
  // Passes the full argument list whatever the family, so choosing the slots is left to initfit_.
  // Comparing the result with family() checks that choice.
  void initfit() {
    initfit_(x.data(), &n, &p, &g, &covtype, &distr, pro.data(), mu.data(), sigma.data(),
             dof.data(), delta.data(), tau.data(), w1.data(), w2.data(), w3.data(), w4.data(),
             sumtau.data(), s1.data(), s2.data(), s3.data(), spare1.data(), spare2.data(),
             spare3.data(), &loglik, clust.data(), &error, &niter);
  }
};

bool all_sentinel(const std::vector<double> &v) {
  for (double e : v)
    if (!fsim::same_bits(e, kSentinel)) return false;
  return true;
}

// One E-step / M-step of the family of a.distr, through the exported steps,
// on the arrays in the slots the start-up uses for that family.
int estep(Args &b) {
  int err = -1;
  // Only estepmst_ takes flag, with one entry per component. The value has to agree with what the
  // start-up uses, or the bit-for-bit comparison for family 4 fails.
  std::vector<int> flag(b.g, 3);
  switch (b.distr) {
    case 1:
      estepmvn_(b.x.data(), &b.n, &b.p, &b.g, b.pro.data(), b.mu.data(), b.sigma.data(),
                b.tau.data(), b.sumtau.data(), &b.loglik, &err);
      break;
    case 2:
      estepmvt_(b.x.data(), &b.n, &b.p, &b.g, b.pro.data(), b.mu.data(), b.sigma.data(),
                b.dof.data(), b.tau.data(), b.w1.data(), b.sumtau.data(), b.s1.data(),
                b.s3.data(), &b.loglik, &err);
      break;
    case 3:
      estepmsn_(b.x.data(), &b.n, &b.p, &b.g, b.pro.data(), b.mu.data(), b.sigma.data(),
                b.delta.data(), b.tau.data(), b.w1.data(), b.w2.data(), b.sumtau.data(),
                b.s1.data(), &b.loglik, &err);
      break;
    case 4:
      estepmst_(b.x.data(), &b.n, &b.p, &b.g, b.pro.data(), b.mu.data(), b.sigma.data(),
                b.dof.data(), b.delta.data(), b.tau.data(), b.w1.data(), b.w2.data(),
                b.w3.data(), b.w4.data(), b.sumtau.data(), b.s1.data(), b.s2.data(),
                b.s3.data(), &b.loglik, &err, flag.data());
      break;
  }
  // The status is returned instead of stored in b.error, which keeps the code from the start-up
  // call.
  return err;
}

// Reads the tau, sumtau and work arrays that estep left in the same Args, so it must follow an
// estep on that object. No M-step receives pro, so a change to the proportions can only come from
// the E-step.
void mstep(Args &b) {
  switch (b.distr) {
    case 1:
      mstepmvn_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.tau.data(), b.sumtau.data(),
                b.mu.data(), b.sigma.data());
      break;
    case 2:
      // dof is passed here, which lets the t family re-estimate it.
      mstepmvt_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.tau.data(), b.w1.data(),
                b.sumtau.data(), b.s1.data(), b.s3.data(), b.mu.data(), b.sigma.data(),
                b.dof.data());
      break;
    case 3:
      mstepmsn_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.tau.data(), b.w1.data(),
                b.w2.data(), b.sumtau.data(), b.s1.data(), b.mu.data(), b.sigma.data(),
                b.delta.data());
      break;
    case 4:
      // Neither dof nor w2 and s3 are passed, so this step cannot move the degrees of freedom of
      // family 4.
      mstepmst_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, b.tau.data(), b.w1.data(),
                b.w3.data(), b.w4.data(), b.sumtau.data(), b.s1.data(), b.s2.data(),
                b.mu.data(), b.sigma.data(), b.delta.data());
      break;
  }
}

// The families whose start-up is tested.
const int kFamilies[] = {1, 2, 3, 4};

// The seed is a base: the tests add 1, 2 or 3 to it, so each works on differently seeded data of
// the same shape.
struct Case {
  std::string name;
  int n, p, g, covtype;
  std::uint64_t seed;
};
// Together the cases use covariance types 1 to 5 once each, with 1 to 3 dimensions and 2 or 3
// components.
const Case kCases[] = {
    {"n60_p2_g2_cov3", 60, 2, 2, 3, 101}, {"n90_p3_g3_cov1", 90, 3, 3, 1, 102},
    {"n50_p1_g2_cov2", 50, 1, 2, 2, 103}, {"n80_p2_g3_cov4", 80, 2, 3, 4, 104},
    {"n70_p3_g2_cov5", 70, 3, 2, 5, 105},
};

std::string id(const Case &c, int distr, int niter) {
  return c.name + " distr " + std::to_string(distr) + " niter " + std::to_string(niter);
}

// With niter <= 0: indicators, counts, frequencies, the normal M-step on the
// indicators, 4 degrees of freedom, skew_ vectors; nothing else written.
TEST(Initstart, StartWithoutIterations) {
  for (const Case &c : kCases) {
    fsim::Data d = fsim::separated(c.n, c.p, c.g, c.seed + 1);
    // A label outside 1..g and a lone member of component g.
    d.label[0] = 0;
    // With g = 2 this label is 5. The first two observations now belong to no component, so with n
    // = 60 the counts add up to at most 58 and the proportions to less than 1.
    d.label[1] = c.g + 3;
    for (int distr : kFamilies) {
      // A negative count must behave like 0.
      for (int niter : {0, -2}) {
        Args a(d, c.covtype, distr, niter);
        a.family();
        const std::string who = id(c, distr, niter);
        ASSERT_EQ(a.error, 0) << who;
        std::vector<double> tau(std::size_t(c.n) * c.g), sumtau(c.g);
        for (int k = 0; k < c.g; ++k) {
          int count = 0;
          for (int i = 0; i < c.n; ++i) {
            // Components are stored one after another: with n = 60, observation 5 of component 1
            // is at 5 + 1 * 60 = 65.
            tau[i + std::size_t(k) * c.n] = d.label[i] == k + 1 ? 1.0 : 0.0;
            count += d.label[i] == k + 1;
          }
          sumtau[k] = count;
          // The divisor is n, including observations without a valid label. Exact equality works
          // because both sides are one division of whole numbers.
          EXPECT_EQ(a.pro[k], double(count) / double(c.n)) << who << " k " << k;
        }
        EXPECT_EQ(a.tau, tau) << who;
        EXPECT_EQ(a.sumtau, sumtau) << who;
        std::vector<double> mu(std::size_t(c.p) * c.g), sigma(std::size_t(c.p) * c.p * c.g);
        int n = c.n, p = c.p, g = c.g, cov = c.covtype;
        // The reference is built from the indicators computed here, not from a.tau, so it does not
        // depend on the start under test.
        mstepmvn_(d.x.data(), &n, &p, &g, &cov, tau.data(), sumtau.data(), mu.data(),
                  sigma.data());
        EXPECT_TRUE(fsim::same_bits(a.mu, mu)) << who;
        EXPECT_TRUE(fsim::same_bits(a.sigma, sigma)) << who;
        // Families without degrees of freedom must leave dof alone, even though the caller
        // supplies it.
        if (distr == 2 || distr == 4)
          EXPECT_EQ(a.dof, std::vector<double>(c.g, 4.0)) << who;
        else
          EXPECT_TRUE(all_sentinel(a.dof)) << who;
        if (distr >= 3) {
          std::vector<double> delta(std::size_t(c.p) * c.g, 1.0);
          // skew_ takes mu and sigma as inputs, so it has to come after the M-step that fills
          // them.
          skew_(d.x.data(), &n, &p, &g, tau.data(), sumtau.data(), mu.data(), sigma.data(),
                delta.data());
          EXPECT_TRUE(fsim::same_bits(a.delta, delta)) << who;
        } else {
          EXPECT_TRUE(all_sentinel(a.delta)) << who;
        }
        // The log-likelihood comes from an E-step, and none has run.
        EXPECT_TRUE(fsim::same_bits(a.loglik, kSentinel)) << who;
        for (auto *v : {&a.w1, &a.w2, &a.w3, &a.w4, &a.s1, &a.s2, &a.s3})
          EXPECT_TRUE(all_sentinel(*v)) << who;
      }
    }
  }
}

TEST(Initstart, AllLabelsOutsideTheRangeGiveEmptyComponents) {
  fsim::Data d = fsim::separated(30, 2, 3, 4);
  // No label matches a component, so each one is empty. The start must then give zeros, not the
  // result of dividing by a zero count.
  d.label.assign(30, 0);
  for (int distr : kFamilies) {
    Args a(d, 3, distr, 0);
    a.family();
    EXPECT_EQ(a.error, 0) << distr;
    // 90 = 30 * 3 indicators; below, mu has 2 * 3 = 6 entries and sigma 2 * 2 * 3 = 12.
    EXPECT_EQ(a.tau, std::vector<double>(90, 0.0)) << distr;
    EXPECT_EQ(a.sumtau, std::vector<double>(3, 0.0)) << distr;
    EXPECT_EQ(a.pro, std::vector<double>(3, 0.0)) << distr;
    EXPECT_EQ(a.mu, std::vector<double>(6, 0.0)) << distr;
    EXPECT_EQ(a.sigma, std::vector<double>(12, 0.0)) << distr;
  }
}

// No observations is a bad count: status 0 and nothing else written (no
// 0/0 proportions either).
TEST(Initstart, NoObservationsWriteOnlyTheStatus) {
  fsim::Data d = fsim::separated(0, 2, 3, 11);
  for (int distr : kFamilies) {
    Args a(d, 3, distr, 0);
    // Copied before the call. These arrays are sized by g, so they have entries to protect even
    // when n is 0.
    const std::vector<double> pro = a.pro, sumtau = a.sumtau;
    a.family();
    EXPECT_EQ(a.error, 0) << "distr " << distr;
    EXPECT_TRUE(fsim::same_bits(a.pro, pro)) << "distr " << distr;
    EXPECT_TRUE(fsim::same_bits(a.sumtau, sumtau)) << "distr " << distr;
  }
}

// The iterations are the family's own E- and M-steps, run here by hand
// through the exported steps and compared bit for bit with the start.
TEST(Initstart, IterationsAreTheFamilyStepsInOrder) {
  for (const Case &c : kCases) {
    fsim::Data d = fsim::separated(c.n, c.p, c.g, c.seed + 2, 3.0);
    for (int distr : kFamilies) {
      const int niter = 4;
      // a runs the start and all 4 iterations in one call. b runs only the start, and the loop
      // below then adds the same 4 iterations step by step.
      Args a(d, c.covtype, distr, niter);
      a.family();
      Args b(d, c.covtype, distr, 0);
      b.family();  // the start itself, checked above
      const std::string who = id(c, distr, niter);
      ASSERT_EQ(a.error, 0) << who;
      for (int it = 0; it < niter; ++it) {
        // The E-step comes first because the M-step consumes its output. Swapping them would feed
        // the first M-step work arrays that still hold sentinels.
        const int err = estep(b);
        mstep(b);
        ASSERT_EQ(err, 0) << who << " iteration " << it;
      }
      EXPECT_TRUE(fsim::same_bits(a.pro, b.pro)) << who;
      EXPECT_TRUE(fsim::same_bits(a.mu, b.mu)) << who;
      EXPECT_TRUE(fsim::same_bits(a.sigma, b.sigma)) << who;
      EXPECT_TRUE(fsim::same_bits(a.dof, b.dof)) << who;
      EXPECT_TRUE(fsim::same_bits(a.delta, b.delta)) << who;
      // tau and loglik belong to the fourth E-step, while mu and sigma come from the M-step after
      // it. An extra E-step at the end of the start-up would therefore show up here.
      EXPECT_TRUE(fsim::same_bits(a.tau, b.tau)) << who;
      EXPECT_TRUE(fsim::same_bits(a.loglik, b.loglik)) << who;
      // The work arrays are compared too, so a scratch value that differs is noticed even if the
      // parameters agree.
      for (auto pr : {std::make_pair(&a.w1, &b.w1), std::make_pair(&a.w2, &b.w2),
                      std::make_pair(&a.w3, &b.w3), std::make_pair(&a.w4, &b.w4),
                      std::make_pair(&a.sumtau, &b.sumtau), std::make_pair(&a.s1, &b.s1),
                      std::make_pair(&a.s2, &b.s2), std::make_pair(&a.s3, &b.s3)})
        EXPECT_TRUE(fsim::same_bits(*pr.first, *pr.second)) << who;
      // The slots a family does not use stay as they came in.
      if (distr == 1) {
        // The normal family has no weights. Its remaining work arrays w2, w3, w4 and s2 are
        // covered by the broader conditions that follow.
        for (auto *v : {&a.w1, &a.s1, &a.s3}) {
          EXPECT_TRUE(all_sentinel(*v)) << who;
        }
      }
      if (distr <= 3) {
        for (auto *v : {&a.w3, &a.w4, &a.s2}) {
          EXPECT_TRUE(all_sentinel(*v)) << who;
        }
      }
      // w2 is used only by the two skew families.
      if (distr != 3 && distr != 4) {
        EXPECT_TRUE(all_sentinel(a.w2)) << who;
      }
      if (distr == 3) {
        EXPECT_TRUE(all_sentinel(a.s3)) << who;
      }
      if (distr == 2) {
        bool moved = false;
        // One component moving away from 4 is enough; the test does not require each of them to
        // change.
        for (double v : a.dof) moved = moved || v != 4.0;
        EXPECT_TRUE(moved) << who << ": t degrees of freedom re-estimated";
      }
      if (distr == 4) {
        // The degrees of freedom stay at the starting 4 through all iterations, in contrast to
        // family 2.
        EXPECT_EQ(a.dof, std::vector<double>(c.g, 4.0)) << who;
        // These are zeros and not sentinels: the E-step does write w2 and s3 for this family.
        EXPECT_EQ(a.w2, std::vector<double>(a.w2.size(), 0.0)) << who << ": dofterm";
        EXPECT_EQ(a.s3, std::vector<double>(c.g, 0.0)) << who << ": dofconst";
      }
      for (auto *v : {&a.spare1, &a.spare2, &a.spare3}) EXPECT_TRUE(all_sentinel(*v)) << who;
    }
  }
}

TEST(Initstart, FirstFailingEStepCodeIsPassedOnUnchanged) {
  // All labels 0: every proportion is 0, so the first posterior computation
  // fails (E-step code 3) for every family.
  fsim::Data d = fsim::separated(24, 2, 2, 8);
  d.label.assign(24, 0);
  for (int distr : kFamilies) {
    // Three iterations are requested, so an E-step runs. The same kind of start with niter 0
    // succeeds with status 0, as tested above.
    Args a(d, 3, distr, 3);
    a.family();
    EXPECT_EQ(a.error, 3) << "distr " << distr;
    // The proportions are still the zeros set by the start, not sentinels, which shows that the
    // start was completed before the failure.
    EXPECT_EQ(a.pro, std::vector<double>(2, 0.0)) << "distr " << distr;
  }
}

TEST(Initfit, UnknownFamilyWritesOnlyTheStatus) {
  fsim::Data d = fsim::separated(20, 2, 3, 10);
  // Covers values just below and just above the valid range as well as a negative one; niter 5
  // must have no effect.
  for (int distr : {0, 5, 7, -1}) {
    Args a(d, 3, distr, 5);
    a.initfit();
    // The status moves from -9 to 0, so an unknown family is not reported as an error.
    EXPECT_EQ(a.error, 0) << distr;
    for (auto *v : {&a.pro, &a.mu, &a.sigma, &a.dof, &a.delta, &a.tau, &a.w1, &a.w2, &a.w3,
                    &a.w4, &a.sumtau, &a.s1, &a.s2, &a.s3})
      EXPECT_TRUE(all_sentinel(*v)) << distr;
    EXPECT_TRUE(fsim::same_bits(a.loglik, kSentinel)) << distr;
  }
}

// initfit_ is the family routine selected by distr, with its slots.
TEST(Initfit, DispatchesToTheFamilyRoutine) {
  for (const Case &c : kCases) {
    fsim::Data d = fsim::separated(c.n, c.p, c.g, c.seed + 3, 3.0);
    for (int distr : kFamilies) {
      // Two iterations make the steps write their work arrays. Had initfit_ passed two of them in
      // the wrong order, values would land in different members of a and b.
      Args a(d, c.covtype, distr, 2), b(d, c.covtype, distr, 2);
      a.initfit();
      b.family();
      const std::string who = id(c, distr, 2);
      // The codes are compared with each other and not with 0, since only agreement between the
      // two routes matters here.
      EXPECT_EQ(a.error, b.error) << who;
      // Slots the family does not use are included; they agree because both sides keep the
      // sentinel.
      for (auto pr : {std::make_pair(&a.pro, &b.pro), std::make_pair(&a.mu, &b.mu),
                      std::make_pair(&a.sigma, &b.sigma), std::make_pair(&a.dof, &b.dof),
                      std::make_pair(&a.delta, &b.delta), std::make_pair(&a.tau, &b.tau),
                      std::make_pair(&a.w1, &b.w1), std::make_pair(&a.w2, &b.w2),
                      std::make_pair(&a.w3, &b.w3), std::make_pair(&a.w4, &b.w4),
                      std::make_pair(&a.sumtau, &b.sumtau), std::make_pair(&a.s1, &b.s1),
                      std::make_pair(&a.s2, &b.s2), std::make_pair(&a.s3, &b.s3)})
        EXPECT_TRUE(fsim::same_bits(*pr.first, *pr.second)) << who;
      EXPECT_TRUE(fsim::same_bits(a.loglik, b.loglik)) << who;
    }
  }
}

}  // namespace
