// The accelerated EM of the R layer (vk::front::accelerate), over a table of
// data sets: for every family it counts what it ran, its first point is the
// plain EM's, its path rises (up to the skew-t EM step's own non-ascent),
// a run with less room is a prefix of it, at the plain EM's count of
// evaluations it stands no lower than where the plain EM ends (families
// other than the normal), the plain EM from where it ends settles at once at
// a log-likelihood no lower than the plain EM's from the same start, and the
// number of threads changes no bit of it.  Without room for an
// extrapolation, or from a start that is not finite, it is the plain EM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "drivers.hpp"
#include "velkora_frontends.h"

extern "C" void vk_set_threads(int *n);  // src/core/parallel.cpp

namespace {

using Vec = std::vector<double>;

// n observations of two overlapping, skewed, heavy-tailed groups in p = 2
// variables: slow enough for the plain EM that acceleration shows.
struct Data {
  int n = 700, p = 2, g = 2;
  Vec x;
  explicit Data(unsigned seed = 5) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::chi_squared_distribution<double> c(6.0);
    x.resize(static_cast<size_t>(n) * p);
    for (int i = 0; i < n; ++i) {
      const int k = i % 5 < 3 ? 0 : 1;
      const double w = std::fabs(z(rng)), s = std::sqrt(6.0 / c(rng));
      x[i] = (k ? 3.0 : 0.0) + s * (z(rng) + (k ? -1.0 : 1.5) * w);
      x[i + n] = (k ? 2.0 : 0.0) + s * (0.4 * z(rng) + z(rng) + (k ? 1.2 : 0.8) * w);
    }
  }
};

// The arrays of one fit from the start below.
struct Fit {
  int n, p, g, covtype, distr;
  Vec pro, mu, sigma, dof, delta, tau, w1, w2, w3, w4, sumtau, s1, s2, s3, lktrace;
  double loglik = 0.0, aic = 0.0, bic = 0.0;
  std::vector<int> clust;
  int error = -1, ntrace = -1, used = -1;
  Fit(const Data &d, int covtype_, int distr_, int itmax)
      : n(d.n), p(d.p), g(d.g), covtype(covtype_), distr(distr_) {
    pro = {0.5, 0.5};
    mu = {0.5, 0.5, 2.0, 1.5};
    sigma = {1.5, 0.2, 0.2, 1.5, 1.5, 0.2, 0.2, 1.5};
    dof = {10.0, 10.0};
    delta = {0.3, 0.3, -0.3, 0.3};
    const size_t ng = static_cast<size_t>(n) * g;
    for (Vec *v : {&tau, &w1, &w2, &w3, &w4}) v->assign(ng, 0.0);
    for (Vec *v : {&sumtau, &s1, &s2, &s3}) v->assign(g, 0.0);
    lktrace.assign(itmax, 0.0);
    clust.assign(n, 0);
  }
  int accelerate(Data &d, int itmax) {
    const vk::front::Fit f{{d.x.data(), n, p, g, pro.data(), mu.data(), sigma.data(),
                            dof.data(), delta.data(), tau.data(), w1.data(), w2.data(),
                            w3.data(), w4.data(), sumtau.data(), s1.data(), s2.data(),
                            s3.data(), &loglik},
                           covtype, distr, itmax, 1e-6, lktrace.data(), nullptr, nullptr,
                           clust.data()};
    return vk::front::accelerate(f, 10, &ntrace, &used, nullptr);
  }
  // The plain EM (the exported front end) for at most itmax iterations;
  // the iterations it ran.
  int plain(Data &d, int itmax, double eps) {
    lktrace.assign(itmax, 0.0);
    tarvofit2(d.x.data(), &n, &p, &g, &covtype, &distr, pro.data(), mu.data(), sigma.data(),
              dof.data(), delta.data(), tau.data(), w1.data(), w2.data(), w3.data(), w4.data(),
              sumtau.data(), s1.data(), s2.data(), s3.data(), &loglik, lktrace.data(), &aic,
              &bic, clust.data(), &error, &itmax, &eps);
    int k = 0;
    while (k < itmax && lktrace[k] != 0.0) ++k;
    return k;
  }
};

bool same_bits(const Vec &a, const Vec &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Case {
  std::string name;
  int covtype, distr;
};

const Case kCases[] = {{"normal unrestricted", 3, 1},  {"t unrestricted", 3, 2},
                       {"t common", 1, 2},              {"skew-normal unrestricted", 3, 3},
                       {"skew-normal diagonal", 4, 3},  {"skew-t unrestricted", 3, 4}};

// The data sets' seeds: on each the plain EM of every case converges within
// its 3000 iterations.
const unsigned kSeeds[] = {1, 2, 3, 4, 5, 7, 8, 9};

// The largest fall of a path, relative to the log-likelihood after it.
double largest_fall(const Vec &tr, int len) {
  double fall = 0.0;
  for (int i = 1; i < len; ++i) fall = std::max(fall, (tr[i - 1] - tr[i]) / std::fabs(tr[i]));
  return fall;
}

TEST(Accelerated, RisesCountsAndEndsAtThePlainFixedPoint) {
  int one = 1;
  vk_set_threads(&one);
  for (unsigned seed : kSeeds)
    for (const Case &c : kCases) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + c.name);
      Data d(seed);
      const int itmax = 3000;
      Fit plain(d, c.covtype, c.distr, itmax);
      const int nplain = plain.plain(d, itmax, 1e-6);
      ASSERT_EQ(plain.error, 0);
      // the plain EM's own path never falls on these data
      EXPECT_EQ(largest_fall(plain.lktrace, nplain), 0.0);

      Fit acc(d, c.covtype, c.distr, itmax);
      ASSERT_EQ(acc.accelerate(d, itmax), 1);
      ASSERT_GE(acc.ntrace, 1);
      EXPECT_LE(acc.ntrace, acc.used);
      EXPECT_LE(acc.used, itmax);
      // the first point is the start: the plain EM's first E-step, bit for bit
      Fit first(d, c.covtype, c.distr, 1);
      first.plain(d, 1, 1e-6);
      EXPECT_EQ(std::memcmp(&acc.lktrace[0], &first.lktrace[0], sizeof(double)), 0);
      // the path rises: an accepted extrapolation never falls, and a plain
      // EM step is an ascent of the log-likelihood for the normal, t and
      // skew-normal EM up to rounding; the skew-t EM step, whose E-step
      // approximates the conditional expectations, may fall by less than
      // the fits' tolerance
      const double fall = largest_fall(acc.lktrace, acc.ntrace);
      EXPECT_LE(fall, c.distr == 4 ? 1e-6 : 1e-9);
      EXPECT_EQ(acc.loglik, acc.lktrace[acc.ntrace - 1]);
      // less room (the plain EM's count of evaluations) gives a prefix of
      // the same path; there, except for the normal family (whose plain EM
      // is fast already), it stands no lower than the plain EM's end
      Fit same(d, c.covtype, c.distr, nplain);
      ASSERT_EQ(same.accelerate(d, nplain), 1);
      ASSERT_GE(same.ntrace, 1);
      EXPECT_LE(same.used, nplain);
      EXPECT_LE(same.ntrace, acc.ntrace);
      EXPECT_EQ(std::memcmp(same.lktrace.data(), acc.lktrace.data(),
                            static_cast<size_t>(same.ntrace) * sizeof(double)),
                0);
      if (c.distr != 1) {
        EXPECT_GE(same.lktrace[same.ntrace - 1], plain.loglik)
            << same.ntrace << " points in " << same.used << " evaluations";
      }
      // the plain EM from where it ends: settled within its first test
      const double reached = acc.lktrace[acc.ntrace - 1];
      const int nmore = acc.plain(d, itmax, 1e-6);
      EXPECT_EQ(acc.error, 0);
      EXPECT_LE(nmore, 21);
      EXPECT_LT(std::fabs(acc.loglik - reached), 1e-6 * std::fabs(reached));
      EXPECT_GE(acc.loglik, plain.loglik - 1e-9 * std::fabs(plain.loglik));
    }
}

TEST(Accelerated, SameBitsOnAnyNumberOfThreads) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Data d;
    std::vector<Fit> fits;
    for (int th : {1, 3, 8}) {
      vk_set_threads(&th);
      fits.emplace_back(d, c.covtype, c.distr, 120);
      EXPECT_EQ(fits.back().accelerate(d, 120), 1);
    }
    for (size_t i = 1; i < fits.size(); ++i) {
      EXPECT_EQ(fits[i].ntrace, fits[0].ntrace);
      EXPECT_EQ(fits[i].used, fits[0].used);
      EXPECT_TRUE(same_bits(fits[i].lktrace, fits[0].lktrace));
      for (auto m : {&Fit::pro, &Fit::mu, &Fit::sigma, &Fit::dof, &Fit::delta, &Fit::tau})
        EXPECT_TRUE(same_bits(fits[i].*m, fits[0].*m));
    }
  }
  int one = 1;
  vk_set_threads(&one);
}

TEST(Accelerated, LimitsAndANonFiniteStart) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Data d;
    // room for one iteration, or two: no extrapolation can be tried
    for (int itmax : {1, 2}) {
      Fit f(d, c.covtype, c.distr, itmax);
      EXPECT_EQ(f.accelerate(d, itmax), 1);
      EXPECT_EQ(f.ntrace, 1);
      EXPECT_EQ(f.used, 1);
    }
    Fit none(d, c.covtype, c.distr, 1);
    EXPECT_EQ(none.accelerate(d, 0), 1);
    EXPECT_EQ(none.ntrace, 0);
    EXPECT_EQ(none.used, 0);
    // a start with scale matrices that are no numbers: its E-step repairs
    // them, but no extrapolation starts from it; the result is the plain EM
    // iteration's, bit for bit
    Fit bad(d, c.covtype, c.distr, 50), ref(d, c.covtype, c.distr, 1);
    for (double &s : bad.sigma) s = std::numeric_limits<double>::quiet_NaN();
    ref.sigma = bad.sigma;
    EXPECT_EQ(bad.accelerate(d, 50), 1);
    ref.plain(d, 1, 1e-6);
    EXPECT_EQ(bad.ntrace, 1);
    EXPECT_EQ(bad.used, 1);
    EXPECT_EQ(std::memcmp(&bad.lktrace[0], &ref.lktrace[0], sizeof(double)), 0);
    for (auto m : {&Fit::pro, &Fit::mu, &Fit::sigma, &Fit::dof, &Fit::delta, &Fit::tau})
      EXPECT_TRUE(same_bits(bad.*m, ref.*m));
  }
}

}  // namespace
