// The frame every exported routine shares: bad counts (n, p or g zero or
// negative) across the EM drivers, the labelled-data drivers, the starts and
// the front ends, E-steps and prediction without components, and the status
// code of scratch failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bits.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"

namespace {

// 17.25 is exact in binary, so an array element that nobody wrote compares equal bit for bit.
constexpr double kSent = 17.25;
constexpr int kLen = 256;  // larger than any array the counts could ask for

// One storage block per argument position, all filled with a sentinel.
struct Store {
  // The slots have no fixed meaning. Each call below picks its own numbers, and the highest one
  // used is 19, so a routine with more arrays needs this bound raised.
  std::vector<double> d[20];
  std::vector<int> clust;
  double loglik = kSent;
  // Starts at a value other than 0, so that a status of 0 after a call proves that the routine
  // wrote it.
  int error = 42;
  Store() {
    for (auto &v : d) v.assign(kLen, kSent);
    clust.assign(kLen, -3);
  }
  // Leaves error out, since every routine here is expected to write it. Labels must be back at -3,
  // so a test that fills clust with other values has to restore them before it asks.
  bool untouched() const {
    for (const auto &v : d)
      for (double e : v)
        if (!vkbits::same_bits(e, kSent)) return false;
    for (int c : clust)
      if (c != -3) return false;
    return loglik == kSent;
  }
};

// One signature for drivers with different argument lists: each lambda maps the slots of the Store
// onto its routine's own order, so that a single loop can run them all. The counts go by pointer,
// as the routines take them.
struct Driver {
  const char *name;
  std::function<void(Store &, int *, int *, int *, int *, int *, double *)> call;
};

// The five unlabelled drivers with their argument lists.
const Driver kDrivers[] = {
    {"emmvn_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       // Within one call each array argument gets a slot of its own, so no two of them alias. The
       // same holds for the other drivers in this table and for the labelled ones.
       emmvn_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[4].data(), s.d[5].data(), &s.loglik, s.d[6].data(), &s.error, itmax,
              eps);
     }},
    {"emmvt_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmvt_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[7].data(), s.d[4].data(), s.d[8].data(), s.d[5].data(), s.d[9].data(),
              s.d[10].data(), &s.loglik, s.d[6].data(), &s.error, itmax, eps);
     }},
    {"emmsn_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmsn_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[11].data(), s.d[4].data(), s.d[8].data(), s.d[12].data(), s.d[5].data(),
              s.d[9].data(), &s.loglik, s.d[6].data(), &s.error, itmax, eps);
     }},
    {"emmst_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmst_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
              s.d[7].data(), s.d[11].data(), s.d[4].data(), s.d[8].data(), s.d[12].data(),
              s.d[13].data(), s.d[14].data(), s.d[5].data(), s.d[9].data(),
              s.d[15].data(), s.d[10].data(), &s.loglik, s.d[6].data(), &s.error, itmax,
              eps);
     }},
    {"tarvofdr_",
     [](Store &s, int *n, int *p, int *g, int *, int *itmax, double *eps) {
       // tarvofdr_ takes this value where the other drivers take the covariance type, so the
       // lambda leaves ct unnamed. It is also the only driver of this table that is handed the
       // labels.
       int fix = 10;
       tarvofdr_(s.d[0].data(), n, p, g, &fix, s.d[1].data(), s.d[2].data(),
                 s.d[3].data(), s.d[4].data(), s.d[5].data(), &s.loglik, s.d[6].data(),
                 s.clust.data(), &s.error, itmax, eps);
     }},
};

// Bad counts are not reported and leave every output as it came in: the
// status is cleared to 0 and nothing else is written, for every driver alike.
TEST(Frame, BadCountsClearStatusAndWriteNothingElse) {
  struct Case {
    const char *name;
    int n, p, g, itmax;
  };
  // Apart from all0, each case has one bad count and keeps the other two valid, so a check missing
  // for that count alone shows up. Negative counts matter besides zero because, converted to an
  // unsigned size, they would become huge. The last two cases vary itmax, so that neither 0 nor 25
  // iterations changes the outcome.
  const Case cases[] = {
      {"g0", 4, 2, 0, 3},       {"gneg", 4, 2, -2, 3}, {"n0", 0, 2, 2, 3},
      {"nneg", -5, 2, 2, 3},    {"p0", 4, 0, 2, 3},    {"pneg", 4, -1, 2, 3},
      {"all0", 0, 0, 0, 3},     {"g0 itmax0", 4, 2, 0, 0}, {"n0 itmax25", 0, 2, 2, 25},
  };
  for (const Driver &d : kDrivers)
    for (const Case &c : cases) {
      // A new Store for each case, so that a stray write is reported under the case that made it.
      Store s;
      int n = c.n, p = c.p, g = c.g, ct = 3, itmax = c.itmax;
      double eps = 1e-6;
      d.call(s, &n, &p, &g, &ct, &itmax, &eps);
      EXPECT_EQ(0, s.error) << d.name << " " << c.name;
      EXPECT_TRUE(s.untouched()) << d.name << " " << c.name;
    }
}

// The labelled-data drivers clear the status and the log-likelihood before
// anything else; with bad counts that is all they write.
const Driver kLabelled[] = {
    {"emmvnda_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       // The status comes last here, after itmax and eps, whereas the unlabelled drivers take it
       // before them. Keep the two orders apart when adding a routine to either table.
       emmvnda_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
                s.d[4].data(), s.d[5].data(), s.d[6].data(), s.d[7].data(), s.d[8].data(),
                &s.loglik, s.d[9].data(), s.clust.data(), itmax, eps, &s.error);
     }},
    {"emmvtda_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmvtda_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
                s.d[10].data(), s.d[4].data(), s.d[11].data(), s.d[5].data(),
                s.d[12].data(), s.d[13].data(), s.d[6].data(), s.d[7].data(),
                s.d[8].data(), &s.loglik, s.d[9].data(), s.clust.data(), itmax, eps,
                &s.error);
     }},
    {"emmsnda_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmsnda_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
                s.d[10].data(), s.d[4].data(), s.d[11].data(), s.d[14].data(),
                s.d[5].data(), s.d[12].data(), s.d[6].data(), s.d[7].data(),
                s.d[8].data(), &s.loglik, s.d[9].data(), s.clust.data(), itmax, eps,
                &s.error);
     }},
    {"emmstda_",
     [](Store &s, int *n, int *p, int *g, int *ct, int *itmax, double *eps) {
       emmstda_(s.d[0].data(), n, p, g, ct, s.d[1].data(), s.d[2].data(), s.d[3].data(),
                s.d[10].data(), s.d[15].data(), s.d[4].data(), s.d[11].data(),
                s.d[14].data(), s.d[16].data(), s.d[17].data(), s.d[5].data(),
                s.d[12].data(), s.d[13].data(), s.d[18].data(), s.d[6].data(),
                s.d[7].data(), s.d[8].data(), &s.loglik, s.d[9].data(), s.clust.data(),
                itmax, eps, &s.error);
     }},
};

// Starts from a partition, through initfit_ with every family code.
void start(Store &s, int *n, int *p, int *g, int *ct, int distr, int niter) {
  // The last three arrays before the log-likelihood share slot 19. That does no harm with bad
  // counts, where none of them is written; a test with valid counts would need three separate
  // slots.
  initfit_(s.d[0].data(), n, p, g, ct, &distr, s.d[1].data(), s.d[2].data(),
           s.d[3].data(), s.d[10].data(), s.d[15].data(), s.d[4].data(), s.d[11].data(),
           s.d[14].data(), s.d[16].data(), s.d[17].data(), s.d[5].data(), s.d[12].data(),
           s.d[13].data(), s.d[18].data(), s.d[19].data(), s.d[19].data(),
           s.d[19].data(), &s.loglik, s.clust.data(), &s.error, &niter);
}

struct BadCase {
  const char *name;
  int n, p, g;
};
// The same single-fault pattern as above without itmax, which the starts do not take. Tests that
// need an iteration limit set it themselves.
const BadCase kBad[] = {{"g0", 4, 2, 0}, {"gneg", 4, 2, -1}, {"n0", 0, 2, 2},
                        {"nneg", -3, 2, 2}, {"p0", 4, 0, 2}, {"pneg", 4, -2, 2}};

TEST(Frame, LabelledBadCountsWriteStatusAndLoglikOnly) {
  for (const Driver &d : kLabelled)
    for (const BadCase &c : kBad) {
      Store s;
      // Label 1 is an ordinary component number, so the early return has to come from the counts
      // and not from labels out of range.
      for (int &l : s.clust) l = 1;
      int n = c.n, p = c.p, g = c.g, ct = 3, itmax = 3;
      double eps = 1e-6;
      d.call(s, &n, &p, &g, &ct, &itmax, &eps);
      EXPECT_EQ(0, s.error) << d.name << " " << c.name;
      EXPECT_EQ(0.0, s.loglik) << d.name << " " << c.name;
      // The expected write to loglik has been checked, so the sentinel goes back and untouched()
      // can cover the rest. The labels return to -3 for the same reason, which leaves the arrays d
      // as what the next check is about.
      s.loglik = kSent;
      for (int &l : s.clust) l = -3;
      EXPECT_TRUE(s.untouched()) << d.name << " " << c.name;
    }
}

TEST(Frame, StartBadCountsWriteStatusOnly) {
  // All four family codes go through the one entry point. In contrast to the labelled drivers, the
  // log-likelihood is not reset before the check, so a start that cleared it to 0 would fail here.
  for (int distr = 1; distr <= 4; ++distr)
    for (const BadCase &c : kBad) {
      Store s;
      for (int &l : s.clust) l = 1;
      int n = c.n, p = c.p, g = c.g, ct = 3;
      start(s, &n, &p, &g, &ct, distr, 3);
      EXPECT_EQ(0, s.error) << "distr " << distr << " " << c.name;
      for (int &l : s.clust) l = -3;
      EXPECT_TRUE(s.untouched()) << "distr " << distr << " " << c.name;
    }
}

// The front ends with bad counts: the driver writes status 0 and nothing
// else, and no criteria or partition are formed from the caller's arrays.
TEST(Frame, FrontEndBadCountsWriteStatusOnly) {
  for (int distr = 1; distr <= 4; ++distr)
    for (const BadCase &c : kBad)
      for (int one = 0; one < 2; ++one) {
        Store s;
        for (int &l : s.clust) l = 1;
        // The two criteria live outside the Store, where untouched() cannot see them, so they get
        // their own comparisons below.
        double aic = kSent, bic = kSent;
        int n = c.n, p = c.p, g = c.g, ct = 3, itmax = 3, niter = 2;
        double eps = 1e-6;
        auto *d = s.d;
        // tarvofit1 also takes niter and the three arrays that share slot 19; tarvofit2 has
        // neither. Both must give the same outcome for the same bad counts.
        if (one)
          tarvofit1(d[0].data(), &n, &p, &g, &ct, &distr, d[1].data(), d[2].data(),
                    d[3].data(), d[10].data(), d[15].data(), d[4].data(), d[11].data(),
                    d[14].data(), d[16].data(), d[17].data(), d[5].data(), d[12].data(),
                    d[13].data(), d[18].data(), d[19].data(), d[19].data(), d[19].data(),
                    &s.loglik, d[9].data(), &aic, &bic, s.clust.data(), &s.error, &itmax,
                    &eps, &niter);
        else
          tarvofit2(d[0].data(), &n, &p, &g, &ct, &distr, d[1].data(), d[2].data(),
                    d[3].data(), d[10].data(), d[15].data(), d[4].data(), d[11].data(),
                    d[14].data(), d[16].data(), d[17].data(), d[5].data(), d[12].data(),
                    d[13].data(), d[18].data(), &s.loglik, d[9].data(), &aic, &bic,
                    s.clust.data(), &s.error, &itmax, &eps);
        const std::string name = std::string(one ? "tarvofit1" : "tarvofit2") +
                                 " distr " + std::to_string(distr) + " " + c.name;
        EXPECT_EQ(0, s.error) << name;
        EXPECT_EQ(kSent, aic) << name;
        EXPECT_EQ(kSent, bic) << name;
        // The labels are compared with the 1 they were given before the next line resets them. A
        // partition formed from the arrays would be noticed here, since untouched() sees only the
        // restored -3.
        for (int l : s.clust) EXPECT_EQ(1, l) << name;
        for (int &l : s.clust) l = -3;
        EXPECT_TRUE(s.untouched()) << name;
      }
}

// E-steps with no component (g not positive) and observations: not
// reported (the posterior step alone would see an empty row), status 0 and
// nothing written but the log-likelihood that the E-steps clearing it at
// entry (every one but the normal and t unlabelled E-steps) set to 0.
TEST(Frame, EStepsWithoutComponentsReportNothing) {
  // clears_loglik says which of two outcomes is expected: the log-likelihood set to 0, or left at
  // the sentinel.
  struct EStep {
    const char *name;
    bool clears_loglik;
    std::function<void(Store &, int *, int *, int *)> call;
  };
  const EStep steps[] = {
      {"estepmvn_", false,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         // The unlabelled E-steps for the normal and t families get no labels. They must leave the
         // log-likelihood alone, so untouched() checks it at 17.25 with everything else.
         estepmvn_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(), d[4].data(),
                   d[5].data(), &s.loglik, &s.error);
       }},
      {"estepmvt_", false,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         estepmvt_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(), d[6].data(),
                   d[4].data(), d[7].data(), d[5].data(), d[8].data(), d[9].data(),
                   &s.loglik, &s.error);
       }},
      {"estepmsn_", true,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         estepmsn_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(), d[6].data(),
                   d[4].data(), d[7].data(), d[10].data(), d[5].data(), d[8].data(),
                   &s.loglik, &s.error);
       }},
      {"estepmst_", true,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         // The flags are an extra array that only the two skew t E-steps take. They are local, so
         // untouched() does not cover them, and kLen entries are far more than the 4 observations
         // of the largest case.
         std::vector<int> flag(kLen, 1);
         estepmst_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(), d[6].data(),
                   d[11].data(), d[4].data(), d[7].data(), d[10].data(), d[12].data(),
                   d[13].data(), d[5].data(), d[8].data(), d[9].data(), d[14].data(),
                   &s.loglik, &s.error, flag.data());
       }},
      {"estepmvnda_", true,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         // Labels for the labelled E-steps are a local vector of ones instead of s.clust, which
         // therefore stays at -3 and needs no restoring before untouched().
         std::vector<int> cl(kLen, 1);
         estepmvnda_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(),
                     d[4].data(), d[5].data(), &s.loglik, cl.data(), &s.error);
       }},
      {"estepmvtda_", true,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         std::vector<int> cl(kLen, 1);
         estepmvtda_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(),
                     d[6].data(), d[4].data(), d[7].data(), d[5].data(), d[8].data(),
                     d[9].data(), &s.loglik, cl.data(), &s.error);
       }},
      {"estepmsnda_", true,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         std::vector<int> cl(kLen, 1);
         estepmsnda_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(),
                     d[6].data(), d[4].data(), d[7].data(), d[10].data(), d[5].data(),
                     d[8].data(), &s.loglik, cl.data(), &s.error);
       }},
      {"estepmstda_", true,
       [](Store &s, int *n, int *p, int *g) {
         auto *d = s.d;
         std::vector<int> cl(kLen, 1), flag(kLen, 1);
         estepmstda_(d[0].data(), n, p, g, d[1].data(), d[2].data(), d[3].data(),
                     d[6].data(), d[11].data(), d[4].data(), d[7].data(), d[10].data(),
                     d[12].data(), d[13].data(), d[5].data(), d[8].data(), d[9].data(),
                     d[14].data(), &s.loglik, cl.data(), &s.error, flag.data());
       }},
  };
  // n and p are positive in every case, so only g can cause the early return. Observations are
  // present, yet each of them would have a row of tau with no entries.
  const BadCase cases[] = {{"g0", 4, 2, 0}, {"gneg", 4, 2, -2}, {"g0 p1", 3, 1, 0}};
  for (const EStep &e : steps)
    for (const BadCase &c : cases) {
      Store s;
      int n = c.n, p = c.p, g = c.g;
      e.call(s, &n, &p, &g);
      EXPECT_EQ(0, s.error) << e.name << " " << c.name;
      // Only the E-steps marked as clearing it may change loglik. Putting the sentinel back after
      // the check lets one untouched() call serve both kinds.
      if (e.clears_loglik) {
        EXPECT_EQ(0.0, s.loglik) << e.name << " " << c.name;
        s.loglik = kSent;
      }
      EXPECT_TRUE(s.untouched()) << e.name << " " << c.name;
    }
}

// Prediction with no component: not reported either, by the prediction
// routines and so by the prediction front end, whose partition has no
// column to read.
TEST(Frame, PredictionWithoutComponentsReportsNothing) {
  for (int distr = 1; distr <= 4; ++distr)
    for (int g0 : {0, -1}) {
      Store s;
      auto *d = s.d;
      int n = 4, p = 2, g = g0;
      // s.clust keeps its initial -3 here, so untouched() also proves that no label was written
      // for any of the 4 observations.
      emskewpred_(d[0].data(), &n, &p, &g, &distr, d[1].data(), d[2].data(), d[3].data(),
                  d[4].data(), d[5].data(), d[6].data(), s.clust.data(), &s.error);
      EXPECT_EQ(0, s.error) << "emskewpred_ distr " << distr << " g " << g0;
      EXPECT_TRUE(s.untouched()) << "emskewpred_ distr " << distr << " g " << g0;
    }
  for (int g0 : {0, -1}) {
    Store s;
    auto *d = s.d;
    int n = 4, p = 2, g = g0;
    // Slot 4 is skipped so that the arrays keep the numbers they have in the predmixdamst_ call
    // below, which takes one array more.
    predmixdamsn_(d[0].data(), &n, &p, &g, d[1].data(), d[2].data(), d[3].data(),
                  d[5].data(), d[6].data(), &s.error);
    EXPECT_EQ(0, s.error) << "predmixdamsn_ g " << g0;
    EXPECT_TRUE(s.untouched()) << "predmixdamsn_ g " << g0;
    // The call above left the status at 0. Without this reset the next check would pass even if
    // predmixdamst_ never wrote it. The arrays can be reused because they were just shown to be
    // unchanged.
    s.error = 42;
    predmixdamst_(d[0].data(), &n, &p, &g, d[1].data(), d[2].data(), d[3].data(),
                  d[4].data(), d[5].data(), d[6].data(), &s.error);
    EXPECT_EQ(0, s.error) << "predmixdamst_ g " << g0;
    EXPECT_TRUE(s.untouched()) << "predmixdamst_ g " << g0;
  }
}

TEST(Frame, ScratchFailureCodeIsOutsideTheStatusTable) {
  // A caller must be able to tell scratch failure from every other code. Family::start_code in
  // t.hpp depends on this too: it turns start-up codes 2 and 3 into 6 and 7 by adding 4, but hands
  // a scratch failure on as it is, so a shared value would make the two meanings
  // indistinguishable. Add any new status code to this list.
  const int table[] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 22, 23};
  for (int c : table) EXPECT_NE(VELKORA_ENOMEM, c) << "code " << c;
}

}  // namespace
