// Factorisation, repair and inversion of scale matrices: inverse3_,
// inverse4_, SingularityHandler, absrng_, myrevsort_, oldmyrevsort_.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "velkora_core.h"

namespace {

using Mat = std::vector<double>;
// Serves both as an input variance and as filler for entries that must not be read, since a NaN
// that enters the arithmetic spreads to the result.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Outputs of one inverse3_ call. The start values are ones the tests never expect, so an output
// the routine fails to set cannot pass for a real result.
struct Inv3 {
  Mat linv;
  double sdet = -7.0;
  int cholinfo = -7, nrep = -7;
  std::vector<int> replist;
};

// The matrix is a private copy, so the caller's original stays usable for the independent checks.
// Filling linv with -5 means that zeros above the diagonal must have been written by the routine,
// not left over from the allocation.
Inv3 run_inverse3(Mat s, int p) {
  Inv3 r;
  r.linv.assign(static_cast<size_t>(p * p), -5.0);
  r.replist.assign(static_cast<size_t>(p), -5);
  inverse3_(s.data(), r.linv.data(), &r.sdet, &p, &r.cholinfo, &r.nrep,
            r.replist.data());
  return r;
}

Mat diag(std::vector<double> d) {
  const size_t p = d.size();
  Mat m(p * p, 0.0);
  for (size_t j = 0; j < p; ++j) m[j * (p + 1)] = d[j];
  return m;
}

// max |linv * w * linv^T - I| over all entries.
double whitening_error(const Mat &linv, const Mat &w, int p) {
  // Both triangles of w are read here, unlike in inverse3_, so w has to be fully symmetric. Entry
  // (a,b) of the product is compared with 1 on the diagonal and 0 elsewhere.
  double err = 0.0;
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < p; ++b) {
      double s = 0.0;
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j)
          s += linv[a + i * p] * w[i + j * p] * linv[b + j * p];
      err = std::fmax(err, std::fabs(s - (a == b ? 1.0 : 0.0)));
    }
  return err;
}

// Determinant by Gaussian elimination with partial pivoting.
double det(Mat m, int p) {
  // The matrix is a by-value copy because elimination destroys it. The result is the product of
  // the pivots, with the sign flipped once for each row exchange. The matrix must be nonsingular,
  // as each pivot becomes a divisor.
  double d = 1.0;
  for (int c = 0; c < p; ++c) {
    int piv = c;
    for (int r = c + 1; r < p; ++r)
      if (std::fabs(m[r + c * p]) > std::fabs(m[piv + c * p])) piv = r;
    if (piv != c) {
      for (int j = 0; j < p; ++j) std::swap(m[c + j * p], m[piv + j * p]);
      d = -d;
    }
    d *= m[c + c * p];
    for (int r = c + 1; r < p; ++r) {
      const double f = m[r + c * p] / m[c + c * p];
      for (int j = c; j < p; ++j) m[r + j * p] -= f * m[c + j * p];
    }
  }
  return d;
}

// smat with the listed coordinates cleared and `v` on their diagonal.
Mat repaired(Mat s, int p, const std::vector<int> &rep, int nrep, double v) {
  // The clearing loop also zeroes the diagonal entry when j equals c, so v has to be stored after
  // it. For ((1,1),(1,1)) with coordinate 1 listed and v = 1e-4 this gives diag(1, 1e-4).
  for (int r = 0; r < nrep; ++r) {
    const int c = rep[static_cast<size_t>(r)];
    for (int j = 0; j < p; ++j) s[c + j * p] = s[j + c * p] = 0.0;
    s[c * (p + 1)] = v;
  }
  return s;
}

// Builds A'A + 0.5 I. A'A has no negative eigenvalue, so up to rounding the eigenvalues stay at
// 0.5 or more, far above the 1e-4 repair level, and no coordinate should need repair.
Mat random_spd(std::mt19937 &gen, int p) {
  std::normal_distribution<double> z;
  Mat a(static_cast<size_t>(p * p)), s(static_cast<size_t>(p * p), 0.0);
  for (auto &v : a) v = z(gen);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      for (int k = 0; k < p; ++k) s[i + j * p] += a[k + i * p] * a[k + j * p];
      if (i == j) s[i + j * p] += 0.5;
    }
  return s;
}

// A tol of 0 asks for exact equality. Otherwise sdet is compared relative to its expected value
// and linv within 100 * tol, where 100 is the largest expected factor entry in those cases.
struct WorkedCase {
  std::string name;
  int p;
  Mat smat;
  Mat linv;  // expected
  double sdet;
  int cholinfo, nrep;
  std::vector<int> replist;  // expected first nrep (or 1 for p = 1) entries
  double tol;                // on linv and sdet (relative for sdet)
};

TEST(Inverse3, WorkedExamples) {
  // For p = 1 a variance below 1e-6 is raised to 1e-6, so 1e-7 gives a factor of 1/sqrt(1e-6) =
  // 1000. For larger p a bad coordinate gets variance 1e-4 and a factor of 100; diag(2,-3) thus
  // becomes diag(2, 1e-4) with determinant 2e-4.
  const std::vector<WorkedCase> cases = {
      {"p1 healthy 4.0", 1, {4.0}, {0.5}, 4.0, 0, 0, {0}, 0.0},
      {"p1 tiny 1e-7", 1, {1e-7}, {1000.0}, 1e-6, 0, 1, {0}, 0.0},
      {"p1 at floor 1e-6 kept", 1, {1e-6}, {1.0 / std::sqrt(1e-6)}, 1e-6, 0, 0, {0}, 0.0},
      {"diag(1,1e-5) tiny variance", 2, diag({1.0, 1e-5}),
       {1.0, 0.0, 0.0, 100.0}, 1e-4, 0, 1, {1}, 1e-12},
      {"singular ((1,1),(1,1))", 2, {1.0, 1.0, 1.0, 1.0},
       {1.0, 0.0, 0.0, 100.0}, 1e-4, 0, 1, {1}, 1e-12},
      {"indefinite diag(2,-3)", 2, diag({2.0, -3.0}),
       {1.0 / std::sqrt(2.0), 0.0, 0.0, 100.0}, 2e-4, 0, 1, {1}, 1e-12},
  };
  for (const auto &c : cases) {
    const Inv3 r = run_inverse3(c.smat, c.p);
    EXPECT_EQ(c.cholinfo, r.cholinfo) << c.name;
    EXPECT_EQ(c.nrep, r.nrep) << c.name;
    // Checked even when nothing was repaired, because for p = 1 the routine sets the first index
    // to 0 in either case.
    EXPECT_EQ(c.replist[0], r.replist[0]) << c.name;
    if (c.tol == 0.0) {
      EXPECT_EQ(c.sdet, r.sdet) << c.name;
      for (size_t i = 0; i < c.linv.size(); ++i)
        EXPECT_EQ(c.linv[i], r.linv[i]) << c.name << " linv " << i;
    } else {
      EXPECT_NEAR(c.sdet, r.sdet, c.tol * c.sdet) << c.name;
      for (size_t i = 0; i < c.linv.size(); ++i)
        EXPECT_NEAR(c.linv[i], r.linv[i], c.tol * 100) << c.name << " linv " << i;
    }
  }
}

TEST(Inverse3, P1NaNIsNotRepaired) {
  // A NaN variance shows only in the factor and the determinant; the status and the repair count
  // look the same as for a healthy matrix.
  const Inv3 r = run_inverse3({kNaN}, 1);
  EXPECT_TRUE(std::isnan(r.linv[0]));
  EXPECT_TRUE(std::isnan(r.sdet));
  EXPECT_EQ(0, r.nrep);
  EXPECT_EQ(0, r.replist[0]);
  EXPECT_EQ(0, r.cholinfo);
}

TEST(Inverse3, NonPositiveOrderWritesOnlyDeterminantAndCounts) {
  // The determinant of an empty matrix is the empty product, 1. linv and rep are single variables
  // here, and keeping -5 proves that neither was touched.
  for (int p : {0, -3}) {
    double linv = -5.0, sdet = -5.0;
    int info = -5, nrep = -5, rep = -5;
    double smat = 2.0;
    inverse3_(&smat, &linv, &sdet, &p, &info, &nrep, &rep);
    EXPECT_EQ(1.0, sdet) << "p " << p;
    EXPECT_EQ(0, info) << "p " << p;
    EXPECT_EQ(0, nrep) << "p " << p;
    EXPECT_EQ(-5.0, linv) << "p " << p;
    EXPECT_EQ(-5, rep) << "p " << p;
  }
}

// Healthy matrices: one factorisation, no repair; linv whitens smat, sdet is
// its determinant, linv is zero above the diagonal, and the lower triangle of
// smat is never read.
TEST(Inverse3, HealthyMatricesAgainstIndependentChecks) {
  std::mt19937 gen(20261220);
  for (int rep = 0; rep < 12; ++rep) {
    // Orders run from 2 to 7, each drawn twice over the twelve rounds.
    const int p = 2 + rep % 6;
    const std::string name = "seeded spd #" + std::to_string(rep) + " p=" + std::to_string(p);
    const Mat s = random_spd(gen, p);
    const Inv3 r = run_inverse3(s, p);
    EXPECT_EQ(0, r.cholinfo) << name;
    EXPECT_EQ(0, r.nrep) << name;
    EXPECT_LT(whitening_error(r.linv, s, p), 1e-10) << name;
    EXPECT_NEAR(det(s, p), r.sdet, 1e-10 * std::fabs(r.sdet)) << name;
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < j; ++i) EXPECT_EQ(0.0, r.linv[i + j * p]) << name;
    // With NaN below the diagonal, one read from there would spoil the result, so exact agreement
    // with the first run shows that only the upper triangle counts.
    Mat junk = s;
    for (int j = 0; j < p; ++j)
      for (int i = j + 1; i < p; ++i) junk[i + j * p] = kNaN;
    const Inv3 r2 = run_inverse3(junk, p);
    EXPECT_EQ(r.sdet, r2.sdet) << name;
    for (size_t i = 0; i < r.linv.size(); ++i)
      EXPECT_EQ(r.linv[i], r2.linv[i]) << name << " entry " << i;
  }
}

// Healthy matrices with some coordinates made bad (a tiny or negative
// variance, uncorrelated with the rest): exactly those coordinates are
// repaired, and the result is the factorisation of smat with them cleared
// and given variance 1e-4.
TEST(Inverse3, RepairedMatricesAreFactorisedAsRepaired) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int rep = 0; rep < 10; ++rep) {
    const int p = 3 + rep % 4;
    const std::string name = "seeded p=" + std::to_string(p) + " #" + std::to_string(rep);
    Mat s = random_spd(gen, p);
    std::vector<int> bad(static_cast<size_t>(p), 0);
    int nbad = 0;
    for (int c = 0; c < p; ++c) {
      // The bound p - 1 leaves at least one good coordinate, so the repair has to tell good from
      // bad instead of replacing everything.
      if (u(gen) < 0.6 && nbad < p - 1) {
        bad[c] = 1;
        ++nbad;
        // Clearing the row and column makes the coordinate uncorrelated with the others, so
        // repairing it cannot change whether another one is bad. The new variance is either not
        // positive or below 1e-6, well under the 1e-4 threshold.
        for (int j = 0; j < p; ++j) s[c + j * p] = s[j + c * p] = 0.0;
        s[c * (p + 1)] = u(gen) < 0.5 ? -u(gen) : 1e-6 * u(gen);
      }
    }
    if (nbad == 0) continue;
    const Inv3 r = run_inverse3(s, p);
    EXPECT_EQ(0, r.cholinfo) << name;
    // This has to be fatal, since the loop below reads nrep entries of replist. The range checks
    // in the loop are fatal for the same reason: the index is used on bad and seen right after.
    ASSERT_EQ(nbad, r.nrep) << name;
    std::vector<int> seen(static_cast<size_t>(p), 0);
    for (int k = 0; k < r.nrep; ++k) {
      ASSERT_GE(r.replist[k], 0) << name;
      ASSERT_LT(r.replist[k], p) << name;
      EXPECT_EQ(1, bad[r.replist[k]]) << name << " repaired a good coordinate";
      EXPECT_EQ(0, seen[r.replist[k]]++) << name << " repeated index";
    }
    const Mat w = repaired(s, p, r.replist, r.nrep, 1e-4);
    EXPECT_LT(whitening_error(r.linv, w, p), 1e-9) << name;
    EXPECT_NEAR(det(w, p), r.sdet, 1e-9 * std::fabs(r.sdet)) << name;
  }
}

// The repair stops as soon as the factorisation succeeds and the NEXT
// candidate has a variance of at least 1e-4, even though a candidate further
// up the ranking (coordinate 2, variance 5e-5) is below it.  Coordinates 0
// and 1 are almost collinear (small pivot, variance 1), coordinate 3 copies
// coordinate 0; the failed attempt leaves pivots (1, ~1e-3, ~7e-3, 0).
TEST(Inverse3, StopRuleLooksOnlyAtTheNextCandidate) {
  const int p = 4;
  // Makes the pivot of coordinate 1 equal to sqrt(1 - r*r) = 1e-3. Ranked by pivot from the
  // largest, the coordinates are 0, 2, 1, 3. Coordinate 3 is repaired first, the next candidate is
  // 1 with variance 1, and the repair stops before it reaches 2.
  const double r = std::sqrt(1.0 - 1e-6);
  Mat s = {1.0, r, 0.0, 1.0,  r,   1.0, 0.0, r,
           0.0, 0.0, 5e-5, 0.0, 1.0, r,   0.0, 1.0};
  const Inv3 out = run_inverse3(s, p);
  EXPECT_EQ(0, out.cholinfo);
  ASSERT_EQ(1, out.nrep);
  EXPECT_EQ(3, out.replist[0]);
  const Mat w = repaired(s, p, out.replist, 1, 1e-4);
  // The expected determinant is about 1e-6 * 5e-5 * 1e-4 = 5e-15. Forming 1 - r*r cancels about
  // six digits, hence the wider relative tolerance.
  EXPECT_NEAR(det(w, p), out.sdet, 1e-6 * out.sdet);
  // Coordinate 2 keeps its own variance, giving a factor near 141.4; a repair would have given
  // 100.
  EXPECT_NEAR(1.0 / std::sqrt(5e-5), out.linv[2 + 2 * p], 1e-9);
}

TEST(Inverse4, RepairedCoordinatesGetVarianceOne) {
  struct C {
    std::string name;
    int p;
    Mat smat, linv;
    int nrep, rep0;
  };
  // Only p above 1 uses the replacement variance 1; the p = 1 case keeps the 1e-6 floor and its
  // factor of 1000. An unrepaired 2x2 matrix leaves the index list untouched, so -5 remains, while
  // p = 1 writes 0.
  const std::vector<C> cases = {
      {"singular ((1,1),(1,1))", 2, {1.0, 1.0, 1.0, 1.0}, {1.0, 0.0, 0.0, 1.0}, 1, 1},
      {"diag(4, 1e-5)", 2, diag({4.0, 1e-5}), {0.5, 0.0, 0.0, 1.0}, 1, 1},
      {"healthy diag(4, 9)", 2, diag({4.0, 9.0}), {0.5, 0.0, 0.0, 1.0 / 3.0}, 0, -5},
      {"p1 tiny", 1, {1e-7}, {1000.0}, 1, 0},
      {"p1 healthy", 1, {4.0}, {0.5}, 0, 0},
  };
  for (const auto &c : cases) {
    Mat s = c.smat, linv(c.linv.size(), -5.0);
    int p = c.p, nrep = -5;
    std::vector<int> rep(static_cast<size_t>(c.p), -5);
    inverse4_(s.data(), linv.data(), &p, &nrep, rep.data());
    EXPECT_EQ(c.nrep, nrep) << c.name;
    EXPECT_EQ(c.rep0, rep[0]) << c.name;
    for (size_t i = 0; i < linv.size(); ++i)
      EXPECT_NEAR(c.linv[i], linv[i], 1e-14) << c.name << " entry " << i;
  }
}

TEST(SingularityHandler, TiedKeysAndTheContinueRule) {
  // Keys (1, 0, 0): the tie puts coordinate 2 last, so it is repaired first;
  // then the next candidate (1) has variance 1e-5 < 1e-4, so the repair goes
  // on; then candidate 0 has variance 1 and it stops.
  int p = 3, nrep = -5;
  Mat smat = diag({1.0, 1e-5, 1e-5});
  // wmat comes in holding the failed factorisation, whose diagonal supplies the ranking keys, and
  // goes out holding the repaired matrix. The variances tested by the continue rule come from
  // smat.
  Mat wmat = diag({1.0, 0.0, 0.0}), fac(9, -5.0);
  std::vector<int> rep(3, -5);
  SingularityHandler(smat.data(), wmat.data(), fac.data(), &p, &nrep,
                     rep.data(), 1e-4);
  ASSERT_EQ(2, nrep);
  EXPECT_EQ(2, rep[0]);
  EXPECT_EQ(1, rep[1]);
  EXPECT_EQ(0, rep[2]);  // cleared on entry
  const Mat want = diag({1.0, 1e-4, 1e-4});
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i <= j; ++i) EXPECT_EQ(want[i + j * 3], wmat[i + j * 3]) << i << "," << j;
  EXPECT_EQ(1.0, fac[0]);
  // fac holds the factor itself, not its inverse: sqrt(1e-4) = 0.01.
  EXPECT_EQ(0.01, fac[4]);

  // Repairing every coordinate ends with repvalue times the identity.
  Mat all = diag({1e-9, 1e-9}), w2 = all, f2(4);
  int p2 = 2;
  std::vector<int> rep2(2, -5);
  // Both variances are under 1e-4, so the repair runs until no candidate is left. The 0.5 passed
  // here is only the replacement value and does not move the threshold.
  SingularityHandler(all.data(), w2.data(), f2.data(), &p2, &nrep, rep2.data(), 0.5);
  EXPECT_EQ(2, nrep);
  EXPECT_EQ(0.5, w2[0]);
  EXPECT_EQ(0.5, w2[3]);
  EXPECT_EQ(0.0, w2[2]);
}

TEST(Absrng, DiagonalRange) {
  // The off-diagonal 100s would become the maximum if they were read, and -3 must count by its
  // absolute value.
  Mat m = {-3.0, 100.0, 100.0, 0.5};
  double lo = 0, hi = 0;
  int n = 2;
  absrng_(m.data(), &n, &lo, &hi);
  EXPECT_EQ(0.5, lo);
  EXPECT_EQ(3.0, hi);
  n = 1;
  absrng_(m.data(), &n, &lo, &hi);
  EXPECT_EQ(3.0, lo);
  EXPECT_EQ(3.0, hi);
  n = 0;
  lo = hi = -1.0;
  absrng_(m.data(), &n, &lo, &hi);
  EXPECT_EQ(-1.0, lo) << "empty matrix leaves outputs";
  EXPECT_EQ(-1.0, hi);
}

TEST(Myrevsort, ExchangeSequenceFixesTheOrderOfTies) {
  struct C {
    std::string name;
    std::vector<double> vals, want_vals;
    std::vector<int> want_idx;
  };
  // Equal values come out reversed in (1,1,2) but in their original order in (2,1,2,1), so neither
  // a stable sort nor a reversed one can stand in for this routine. The order matters because the
  // last-ranked coordinate is the first to be repaired.
  const std::vector<C> cases = {
      {"worked (1,3,2)", {1, 3, 2}, {3, 2, 1}, {1, 2, 0}},
      {"ties not stable (1,1,2)", {1, 1, 2}, {2, 1, 1}, {2, 1, 0}},
      {"all equal", {5, 5, 5}, {5, 5, 5}, {0, 1, 2}},
      {"mixed ties (2,1,2,1)", {2, 1, 2, 1}, {2, 2, 1, 1}, {0, 2, 1, 3}},
      {"single", {4}, {4}, {0}},
  };
  for (const auto &c : cases) {
    std::vector<double> v = c.vals;
    std::vector<int> ix(v.size());
    for (size_t i = 0; i < ix.size(); ++i) ix[i] = static_cast<int>(i);
    int n = static_cast<int>(v.size());
    myrevsort_(v.data(), ix.data(), &n);
    EXPECT_EQ(c.want_vals, v) << c.name;
    EXPECT_EQ(c.want_idx, ix) << c.name;
  }
}

TEST(Myrevsort, SeededVectorsEndNonIncreasingAndCarryTheirIndex) {
  std::mt19937 gen(3);
  // Only five distinct values are possible, so each vector of six or more entries is certain to
  // contain ties.
  std::uniform_int_distribution<int> u(0, 4);
  for (int rep = 0; rep < 20; ++rep) {
    int n = 1 + rep;
    std::vector<double> v(static_cast<size_t>(n));
    for (auto &x : v) x = u(gen);
    const std::vector<double> orig = v;
    std::vector<int> ix(v.size());
    for (size_t i = 0; i < ix.size(); ++i) ix[i] = static_cast<int>(i);
    myrevsort_(v.data(), ix.data(), &n);
    std::vector<double> v2 = orig;
    std::vector<int> ix2 = ix;
    for (int i = 0; i < n; ++i) {
      // The index must still lead back to the original value after all exchanges; with ties this
      // holds for more than one order, so the order itself is left to the worked cases.
      EXPECT_EQ(orig[ix[i]], v[i]) << "case " << rep;
      if (i > 0) {
        EXPECT_GE(v[i - 1], v[i]) << "case " << rep;
      }
    }
    // R's sort agrees on the values.
    std::vector<int> ixr(v.size(), 0);
    oldmyrevsort_(v2.data(), ixr.data(), &n);
    EXPECT_EQ(v, v2) << "case " << rep;
  }
}

}  // namespace
