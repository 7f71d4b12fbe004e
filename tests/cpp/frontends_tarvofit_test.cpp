// Model-fitting front ends tarvofit1 and tarvofit2: positional hand-over to
// the family drivers, free-parameter counts, AIC and BIC, partition, status.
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

// Tests tarvofit2, which fits one of four mixture families and adds AIC, BIC and a partition, and
// tarvofit1, which first derives the starting values from a partition. Args holds a full argument
// list, filled with this sentinel so that an untouched slot can be recognised bit for bit. The
// expected results come from the same steps done by hand: the family driver on a copy of the
// arguments, initfit_ before it for tarvofit1, then expected_d, expect_criteria and partition on
// what the fit left. Copies must be taken before the call, since the arrays are updated in place.
constexpr double kSentinel = 31.5;

// Every argument of tarvofit2 (and the extra ones of tarvofit1).
struct Args {
  // niter is passed by fit1 and not by fit2; it goes to the start-up step, separately from itmax,
  // which bounds the fit.
  int n, p, g, covtype, distr, itmax, niter = 3;
  double epsilon = 1e-9;
  std::vector<double> x, pro, mu, sigma, dof, delta, tau, w1, w2, w3, w4, sumtau, s1, s2, s3,
      lktrace, spare{kSentinel};
  double loglik = kSentinel, aic = kSentinel, bic = kSentinel;
  std::vector<int> clust;
  int error = -9;

  // The sizes follow from n, p and g: g values per component scalar, p x g for locations and
  // skewness, p x p x g for the matrices, n x g for posteriors and work arrays. x is copied, so
  // the Data stays as simulated.
  Args(const fsim::Data &d, int covtype_, int distr_, int itmax_)
      : n(d.n), p(d.p), g(d.g), covtype(covtype_), distr(distr_), itmax(itmax_), x(d.x),
        clust(d.n, -4) {
    const std::size_t ng = std::size_t(n) * g;
    for (auto *v : {&pro, &dof, &sumtau, &s1, &s2, &s3}) v->assign(g, kSentinel);
    for (auto *v : {&mu, &delta}) v->assign(std::size_t(p) * g, kSentinel);
    sigma.assign(std::size_t(p) * p * g, kSentinel);
    for (auto *v : {&tau, &w1, &w2, &w3, &w4}) v->assign(ng, kSentinel);
    // At least one element, so that data() points at storage even when itmax is 0 or negative.
    lktrace.assign(itmax > 0 ? itmax : 1, kSentinel);
  }
  // Starting parameters near the generating ones.
  void start(const fsim::Data &d) {
    fsim::Start s = fsim::start_near(d);
    pro = s.pro;
    mu = s.mu;
    sigma = s.sigma;
    // dof and delta are set for all families, so a test can also see that a family without them
    // leaves them alone.
    dof.assign(g, 6.0);
    for (std::size_t e = 0; e < delta.size(); ++e) delta[e] = (e % 2) ? 0.5 : -0.5;
  }
  void fit2() {
    tarvofit2(x.data(), &n, &p, &g, &covtype, &distr, pro.data(), mu.data(), sigma.data(),
              dof.data(), delta.data(), tau.data(), w1.data(), w2.data(), w3.data(),
              w4.data(), sumtau.data(), s1.data(), s2.data(), s3.data(), &loglik,
              lktrace.data(), &aic, &bic, clust.data(), &error, &itmax, &epsilon);
  }
  // Differs from fit2 by three further array slots after s3, all served here by the one-element
  // spare, and by niter at the end. The order matters: most arguments are double pointers, so
  // swapping two of them would still compile.
  void fit1() {
    tarvofit1(x.data(), &n, &p, &g, &covtype, &distr, pro.data(), mu.data(), sigma.data(),
              dof.data(), delta.data(), tau.data(), w1.data(), w2.data(), w3.data(),
              w4.data(), sumtau.data(), s1.data(), s2.data(), s3.data(), spare.data(),
              spare.data(), spare.data(), &loglik, lktrace.data(), &aic, &bic, clust.data(),
              &error, &itmax, &epsilon, &niter);
  }
};

bool all_sentinel(const std::vector<double> &v) {
  for (double e : v)
    if (!fsim::same_bits(e, kSentinel)) return false;
  return true;
}

// tau is copied on the way in because tau2clust_ gets a mutable pointer; the -1 fill is not a
// valid label and exposes an entry left unwritten.
std::vector<int> partition(std::vector<double> tau, int n, int g) {
  std::vector<int> c(n, -1);
  tau2clust_(tau.data(), &n, &g, c.data());
  return c;
}

// The free-parameter table, written out independently of the library.
int expected_d(int covtype, int distr, int g, int p) {
  // An unknown covtype keeps the count at 0, not even counting proportions and locations, so AIC
  // and BIC both reduce to -2 loglik.
  int base = 0;
  // The proportions sum to one, hence g - 1 free ones, and each component has p location values.
  // What differs is the scale: one shared symmetric matrix here, then a shared diagonal, a full
  // matrix per component, a diagonal per component, and one variance per component. For g = 3 and
  // p = 2 this line gives 2 + 6 + 3 = 11.
  if (covtype == 1) base = (g - 1) + g * p + p * (p + 1) / 2;
  if (covtype == 2) base = (g - 1) + g * p + p;
  if (covtype == 3) base = (g - 1) + g * p + g * (p * (p + 1) / 2);
  if (covtype == 4) base = (g - 1) + 2 * g * p;
  if (covtype == 5) base = (g - 1) + g * p + g;
  // Families 2 and 4 add one degrees-of-freedom value per component, 3 and 4 a skewness vector of
  // length p. With covtype 3, g = 3 and p = 2, family 4 gives 17 + 3 + 6 = 26.
  if (distr == 2) base += g;
  if (distr == 3) base += g * p;
  if (distr == 4) base += g + g * p;
  return base;
}

void expect_criteria(const Args &a, int d, const std::string &who) {
  const double dd = d;
  // Bit equality depends on the order of the operations as well as on the formula, so the grouping
  // and the doubling by dd + dd must stay as written.
  EXPECT_TRUE(fsim::same_bits(a.aic, (-2.0 * a.loglik) + (dd + dd))) << who;
  EXPECT_TRUE(fsim::same_bits(a.bic, std::log(double(a.n)) * dd + (-2.0 * a.loglik))) << who;
}

TEST(Tarvofit, WorkedFreeParameterCounts) {
  struct W {
    int covtype, distr, d;
  };
  const W table[] = {{1, 1, 11}, {3, 1, 17}, {4, 1, 14}, {5, 1, 11}, {2, 1, 10}, {3, 4, 26}};
  // The table function is checked against these worked counts first, because the later tests use
  // it as their reference.
  for (const W &w : table) EXPECT_EQ(expected_d(w.covtype, w.distr, 3, 2), w.d);
  // Through the front end with no family: the base count of covtype only,
  // from the caller's loglik and tau.
  fsim::Data d = fsim::separated(100, 2, 3, 3);
  // 0 and 6 lie just outside the known range and exercise the count of 0.
  for (int covtype = 0; covtype <= 6; ++covtype) {
    // Both 0 and 1 count as a usable fit, so the criteria and the partition are written and the
    // code is passed through unchanged.
    for (int err_in : {0, 1}) {
      // Family 5 matches no driver, so loglik, tau and error reach the criteria step exactly as
      // set here.
      Args a(d, covtype, 5, 4);
      a.loglik = -250.0;
      a.error = err_in;
      // Each row holds one 0.5 and two 0.25. Observation index 0 favours component 1, index 1
      // component 3 and index 2 component 2, so all three labels occur.
      for (int i = 0; i < 100; ++i)
        for (int k = 0; k < 3; ++k) a.tau[i + 100 * k] = (i + k) % 3 == 0 ? 0.5 : 0.25;
      a.tau[7] = a.tau[7 + 200] = 0.5;  // a tie between components 1 and 3
      a.tau[7 + 100] = 0.0;
      a.fit2();
      const std::string who = "covtype " + std::to_string(covtype);
      EXPECT_EQ(a.error, err_in) << who;
      expect_criteria(a, expected_d(covtype, 1, 3, 2), who);
      if (covtype == 1) {
        // -2 times -250 is 500, plus twice the 11 parameters makes 522.
        EXPECT_EQ(a.aic, 522.0);
        EXPECT_TRUE(fsim::same_bits(a.bic, std::log(100.0) * 11.0 + 500.0));
      }
      EXPECT_EQ(a.clust, partition(a.tau, 100, 3)) << who;
      EXPECT_EQ(a.clust[7], 3) << who << ": ties go to the later component";
      EXPECT_TRUE(all_sentinel(a.lktrace) && all_sentinel(a.pro)) << who;
    }
  }
  // A failure code from the caller: nothing written.
  Args a(d, 1, 5, 4);
  // Codes above 1 mean failure, and the criteria step is then skipped.
  a.error = 12;
  a.fit2();
  EXPECT_EQ(a.error, 12);
  EXPECT_TRUE(fsim::same_bits(a.aic, kSentinel) && fsim::same_bits(a.bic, kSentinel));
  EXPECT_EQ(a.clust, std::vector<int>(100, -4));
}

// Each family's driver receives the front end's arrays by position: the fit
// through tarvofit2 equals the driver called directly, slot by slot, and the
// slots a family does not use are not touched.
TEST(Tarvofit, EachSlotHoldsWhatTheFamilyDriverLeaves) {
  struct Case {
    std::string name;
    int n, p, g, itmax;
    std::uint64_t seed;
  };
  const Case cases[] = {{"n80_p2_g2_it30", 80, 2, 2, 30, 1}, {"n90_p3_g3_it8", 90, 3, 3, 8, 2}};
  for (const Case &c : cases) {
    fsim::Data d = fsim::separated(c.n, c.p, c.g, c.seed, 3.5);
    for (int distr = 1; distr <= 4; ++distr) {
      for (int covtype = 1; covtype <= 5; ++covtype) {
        const std::string who =
            c.name + " distr " + std::to_string(distr) + " covtype " + std::to_string(covtype);
        Args a(d, covtype, distr, c.itmax);
        a.start(d);
        // The copy is taken after start() and before the fit, so both runs begin from the same
        // parameters and the same sentinels.
        Args b = a;
        a.fit2();
        ASSERT_TRUE(a.error == 0 || a.error == 1) << who << " error " << a.error;
        // The same fit by the family driver, on its own named arrays.
        int &n = b.n, &p = b.p, &g = b.g, &cov = b.covtype;
        switch (distr) {
          case 1:
            emmvn_(b.x.data(), &n, &p, &g, &cov, b.pro.data(), b.mu.data(), b.sigma.data(),
                   b.tau.data(), b.sumtau.data(), &b.loglik, b.lktrace.data(), &b.error,
                   &b.itmax, &b.epsilon);
            break;
          case 2: {
            // The locals take over the sentinel contents of the slots, so entries the driver
            // leaves alone also compare equal. Their names give the driver's own meaning of each
            // generic slot.
            std::vector<double> tweight = b.w1, sumtauw = b.s1, dofconst = b.s3;
            emmvt_(b.x.data(), &n, &p, &g, &cov, b.pro.data(), b.mu.data(), b.sigma.data(),
                   b.dof.data(), b.tau.data(), tweight.data(), b.sumtau.data(),
                   sumtauw.data(), dofconst.data(), &b.loglik, b.lktrace.data(), &b.error,
                   &b.itmax, &b.epsilon);
            EXPECT_TRUE(fsim::same_bits(a.w1, tweight)) << who << ": work1 = tweight";
            EXPECT_TRUE(fsim::same_bits(a.s1, sumtauw)) << who << ": wsum1 = sumtauw";
            EXPECT_TRUE(fsim::same_bits(a.s3, dofconst)) << who << ": wsum3 = dofconst";
            break;
          }
          case 3: {
            std::vector<double> ew = b.w1, ew2 = b.w2, sumew2 = b.s1;
            emmsn_(b.x.data(), &n, &p, &g, &cov, b.pro.data(), b.mu.data(), b.sigma.data(),
                   b.delta.data(), b.tau.data(), ew.data(), ew2.data(), b.sumtau.data(),
                   sumew2.data(), &b.loglik, b.lktrace.data(), &b.error, &b.itmax,
                   &b.epsilon);
            EXPECT_TRUE(fsim::same_bits(a.w1, ew)) << who << ": work1 = ew";
            EXPECT_TRUE(fsim::same_bits(a.w2, ew2)) << who << ": work2 = ew2";
            EXPECT_TRUE(fsim::same_bits(a.s1, sumew2)) << who << ": wsum1 = sumew2";
            break;
          }
          case 4: {
            // Family 4 is the one that needs all four work arrays and all three sums, so a swapped
            // position in the hand-over would show up here.
            std::vector<double> ew = b.w1, dt = b.w2, ewu = b.w3, ewu2 = b.w4, sew = b.s1,
                                sewu2 = b.s2, dc = b.s3;
            emmst_(b.x.data(), &n, &p, &g, &cov, b.pro.data(), b.mu.data(), b.sigma.data(),
                   b.dof.data(), b.delta.data(), b.tau.data(), ew.data(), dt.data(),
                   ewu.data(), ewu2.data(), b.sumtau.data(), sew.data(), sewu2.data(),
                   dc.data(), &b.loglik, b.lktrace.data(), &b.error, &b.itmax, &b.epsilon);
            EXPECT_TRUE(fsim::same_bits(a.w1, ew)) << who << ": work1 = eweight";
            EXPECT_TRUE(fsim::same_bits(a.w2, dt)) << who << ": work2 = dofterm";
            EXPECT_TRUE(fsim::same_bits(a.w3, ewu)) << who << ": work3 = eweightu";
            EXPECT_TRUE(fsim::same_bits(a.w4, ewu2)) << who << ": work4 = eweightu2";
            EXPECT_TRUE(fsim::same_bits(a.s1, sew)) << who << ": wsum1 = sumeweight";
            EXPECT_TRUE(fsim::same_bits(a.s2, sewu2)) << who << ": wsum2 = sumeweightu2";
            EXPECT_TRUE(fsim::same_bits(a.s3, dc)) << who << ": wsum3 = dofconst";
            break;
          }
        }
        EXPECT_EQ(a.error, b.error) << who;
        // Arrays that were not passed to the driver are compared too: for family 1, b.dof and
        // b.delta still hold the starting values, which the front end must have preserved.
        for (auto pr : {std::make_pair(&a.pro, &b.pro), std::make_pair(&a.mu, &b.mu),
                        std::make_pair(&a.sigma, &b.sigma), std::make_pair(&a.dof, &b.dof),
                        std::make_pair(&a.delta, &b.delta), std::make_pair(&a.tau, &b.tau),
                        std::make_pair(&a.sumtau, &b.sumtau),
                        std::make_pair(&a.lktrace, &b.lktrace)})
          EXPECT_TRUE(fsim::same_bits(*pr.first, *pr.second)) << who;
        EXPECT_TRUE(fsim::same_bits(a.loglik, b.loglik)) << who;
        // Untouched slots ("-" in the slot table).
        if (distr == 1) {
          for (auto *v : {&a.w1, &a.s1, &a.s3}) {
            EXPECT_TRUE(all_sentinel(*v)) << who;
          }
        }
        if (distr != 3 && distr != 4) {
          EXPECT_TRUE(all_sentinel(a.w2)) << who;
        }
        if (distr != 4) {
          for (auto *v : {&a.w3, &a.w4, &a.s2}) {
            EXPECT_TRUE(all_sentinel(*v)) << who;
          }
        }
        if (distr == 3) {
          EXPECT_TRUE(all_sentinel(a.s3)) << who;
        }
        if (distr == 1 || distr == 3) {
          EXPECT_EQ(a.dof, std::vector<double>(c.g, 6.0)) << who;
        }
        // b.delta was not handed to the normal or t driver, so it still alternates between -0.5
        // and 0.5. Fitting leaves delta alone for these families, whereas prediction clears it.
        if (distr <= 2) {
          EXPECT_EQ(a.delta, b.delta) << who;
        }
        expect_criteria(a, expected_d(covtype, distr, c.g, c.p), who);
        EXPECT_EQ(a.clust, partition(a.tau, c.n, c.g)) << who;
      }
    }
  }
}

TEST(Tarvofit, FailedFitWritesNoCriteriaNorPartition) {
  fsim::Data d = fsim::separated(40, 2, 2, 6);
  for (int distr = 1; distr <= 4; ++distr) {
    Args a(d, 3, distr, 25);
    a.start(d);
    a.pro.assign(2, 0.0);  // no posterior can be formed: E-step code 3
    a.fit2();
    // The driver reports E-step code 3 as 13, which marks a failure during the fit and not during
    // the start.
    EXPECT_EQ(a.error, 13) << distr;
    EXPECT_TRUE(fsim::same_bits(a.aic, kSentinel) && fsim::same_bits(a.bic, kSentinel))
        << distr;
    EXPECT_EQ(a.clust, std::vector<int>(40, -4)) << distr;
  }
}

TEST(Tarvofit, FromAPartitionIsTheStartThenTheFit) {
  fsim::Data d = fsim::separated(90, 2, 3, 12, 6.0);
  for (int distr = 1; distr <= 4; ++distr) {
    for (int covtype : {1, 3, 5}) {
      const std::string who = "distr " + std::to_string(distr) + " covtype " +
                              std::to_string(covtype);
      Args a(d, covtype, distr, 200);
      // For tarvofit1 clust is input as well as output: it brings in the starting partition and is
      // overwritten by the fitted one.
      a.clust = d.label;
      a.fit1();
      ASSERT_TRUE(a.error == 0 || a.error == 1) << who << " error " << a.error;
      // By hand: initfit_ then tarvofit2 on copies.
      Args b(d, covtype, distr, 200);
      // The labels go in through a separate array, so b.clust keeps its -4 fill until fit2 writes
      // the partition.
      std::vector<int> part = d.label;
      int st = -1;
      std::vector<double> spare(1, kSentinel);
      initfit_(b.x.data(), &b.n, &b.p, &b.g, &b.covtype, &b.distr, b.pro.data(), b.mu.data(),
               b.sigma.data(), b.dof.data(), b.delta.data(), b.tau.data(), b.w1.data(),
               b.w2.data(), b.w3.data(), b.w4.data(), b.sumtau.data(), b.s1.data(),
               b.s2.data(), b.s3.data(), spare.data(), spare.data(), spare.data(), &b.loglik,
               part.data(), &st, &b.niter);
      ASSERT_EQ(st, 0) << who;
      // initfit_ has left its parameters, posteriors and work arrays in b, and the fit continues
      // from them; b must not be refilled in between.
      b.fit2();
      EXPECT_EQ(a.error, b.error) << who;
      EXPECT_TRUE(fsim::same_bits(a.mu, b.mu) && fsim::same_bits(a.sigma, b.sigma) &&
                  fsim::same_bits(a.pro, b.pro) && fsim::same_bits(a.lktrace, b.lktrace) &&
                  fsim::same_bits(a.aic, b.aic) && fsim::same_bits(a.bic, b.bic))
          << who;
      EXPECT_EQ(a.clust, b.clust) << who;
      EXPECT_GT(fsim::agreement(a.clust, d.label, 3), 0.75) << who;  // chance: about 0.4
    }
  }
}

TEST(Tarvofit, FromAPartitionStopsWhenTheStartFails) {
  // Every label outside 1..g: all proportions are 0 and the first start-up
  // E-step cannot form a posterior (code 3).  Labels 0 are a partition no
  // fit would write, so an untouched clust is visible.
  fsim::Data d = fsim::separated(30, 2, 2, 14);
  const std::vector<int> bad(30, 0);
  for (int distr = 1; distr <= 4; ++distr) {
    Args a(d, 3, distr, 10);
    a.clust = bad;
    a.fit1();
    // The start-up code arrives as 3, without the 10 added to a failure inside the fit, so the two
    // stages can be told apart.
    EXPECT_EQ(a.error, 3) << distr;
    EXPECT_EQ(a.clust, bad) << distr << ": starting partition kept";
    // An untouched trace shows that the fitting stage was not entered, since a driver that starts
    // would have cleared it.
    EXPECT_TRUE(all_sentinel(a.lktrace)) << distr;
    EXPECT_TRUE(fsim::same_bits(a.aic, kSentinel) && fsim::same_bits(a.bic, kSentinel))
        << distr;
  }
}

TEST(Tarvofit, FromAPartitionWithAnUnknownFamily) {
  fsim::Data d = fsim::separated(20, 2, 2, 15);
  Args a(d, 4, 5, 10);
  a.clust = d.label;
  a.loglik = -40.0;
  // The first 20 entries are component 1, the other 20 component 2, so all observations belong to
  // component 1. The labels passed in alternate between 1 and 2, which makes the rewritten
  // partition visible.
  for (std::size_t e = 0; e < a.tau.size(); ++e) a.tau[e] = e < 20 ? 0.6 : 0.4;
  a.fit1();
  // error starts at -9, so this 0 was set during the call, even though no family was run.
  EXPECT_EQ(a.error, 0);
  EXPECT_TRUE(all_sentinel(a.pro) && all_sentinel(a.mu) && all_sentinel(a.lktrace));
  // Family 1 adds nothing to the base count, so it stands in for the unknown one: 1 + 2 * 2 * 2 =
  // 9 parameters, and with loglik -40 an AIC of 80 + 18 = 98.
  expect_criteria(a, expected_d(4, 1, 2, 2), "distr 5");
  EXPECT_EQ(a.clust, std::vector<int>(20, 1));
}

}  // namespace
