// Skew-normal labelled E-step, unnormalised sums and prediction (estepmsnda_,
// scaestepmsn_, predmixdamsn_); the sums bit for bit against the
// per-observation reference (skewnormal_ref.hpp).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "skewnormal_labelled.hpp"
#include "skewnormal_ref.hpp"
#include "velkora_skewnormal.h"

namespace {

using namespace snlabelled;

// Runs both E-steps on equal parameters. The labels decide tau, its sums and the proportions, but
// must leave the log-likelihood and the moments exactly as the unlabelled step gives them.
TEST(SkewNormalLabelled, EStepUsesLabelsAndMixtureLikelihood) {
  for (bool stray : {false, true}) {
    // The labels cycle 1, 2, 3 over 41 observations, giving counts 14, 14 and 13. The stray run
    // turns the first two into 0 and 4, which match no component, so the counts become 13 each and
    // add up to 39.
    Data d = labelled(3, 41, 3, stray);
    d.name += stray ? " stray labels" : "";
    Arrays a(d, 1);
    a.pro = {0.2, 0.5, 0.3};
    a.mu = {0.0, 0.0, 5.0, -2.0, 10.0, -4.0};
    a.sigma.assign(12, 0.0);
    // Elements 0 and 3 of each 2 x 2 block are its diagonal, so every component gets 1.5 times the
    // identity.
    for (int k = 0; k < 3; ++k) a.sigma[k * 4] = a.sigma[k * 4 + 3] = 1.5;
    a.delta = {1.0, -1.0, 1.0, -1.0, 1.0, -1.0};
    Arrays u = a;  // the unlabelled E-step on the same entry values
    estepmsnda_(d.x.data(), &d.n, &d.p, &d.g, a.pro.data(), a.mu.data(),
                a.sigma.data(), a.delta.data(), a.tau.data(), a.ew.data(),
                a.ew2.data(), a.sumtau.data(), a.sumew2.data(), &a.loglik,
                d.clust.data(), &a.error);
    estepmsn_(d.x.data(), &d.n, &d.p, &d.g, u.pro.data(), u.mu.data(),
              u.sigma.data(), u.delta.data(), u.tau.data(), u.ew.data(),
              u.ew2.data(), u.sumtau.data(), u.sumew2.data(), &u.loglik,
              &u.error);
    ASSERT_EQ(0, a.error) << d.name;
    ASSERT_EQ(0, u.error) << d.name;
    EXPECT_EQ(u.loglik, a.loglik) << d.name;
    EXPECT_EQ(u.ew, a.ew) << d.name;
    EXPECT_EQ(u.ew2, a.ew2) << d.name;
    for (int k = 0; k < d.g; ++k) {
      double count = 0, s2 = 0;
      for (int i = 0; i < d.n; ++i) {
        const double t = d.clust[i] == k + 1 ? 1.0 : 0.0;
        EXPECT_EQ(t, a.tau[i + k * d.n]) << d.name << " i=" << i << " k=" << k;
        count += t;
        // Added in observation order, because the sum is compared exactly and another order could
        // round differently.
        s2 += t * a.ew2[i + k * d.n];
      }
      EXPECT_EQ(count, a.sumtau[k]) << d.name << " k=" << k;
      EXPECT_EQ(s2, a.sumew2[k]) << d.name << " k=" << k;
      // The divisor is n, stray labels included: 13 / 41, not 13 / 39.
      EXPECT_EQ(count / d.n, a.pro[k]) << d.name << " k=" << k;
    }
  }
}

TEST(SkewNormalLabelled, EStepFailureLeavesSumsAlone) {
  Data d = labelled(4, 10);
  Arrays a(d, 1);
  // With both proportions zero no observation has a positive mixture density, which the routine
  // answers with status 3. The sums must then keep the -1 that Arrays put there.
  a.pro = {0.0, 0.0};
  a.mu.assign(4, 0.0);
  a.sigma = {1, 0, 0, 1, 1, 0, 0, 1};
  a.delta.assign(4, 0.5);
  estepmsnda_(d.x.data(), &d.n, &d.p, &d.g, a.pro.data(), a.mu.data(),
              a.sigma.data(), a.delta.data(), a.tau.data(), a.ew.data(),
              a.ew2.data(), a.sumtau.data(), a.sumew2.data(), &a.loglik,
              d.clust.data(), &a.error);
  EXPECT_EQ(3, a.error);
  EXPECT_EQ(Vec(2, 0.0), a.pro);
  EXPECT_EQ(Vec(2, -1.0), a.sumtau);
  EXPECT_EQ(Vec(2, -1.0), a.sumew2);
}

// The unnormalised sums divided by the weights are the M-step's estimates.
TEST(SkewNormalLabelled, SumsAreTheUndividedMStep) {
  {  // hand example: x = 1, 2, 3, unit weights and moments, mu = delta = 2
    int n = 3, p = 1, g = 1;
    Vec x = {1, 2, 3}, one = {1, 1, 1}, mu = {2}, delta = {2};
    double ls, ss, sc;
    // With unit moments the scatter term (x - mu)^2 - 2 delta (x - mu) + delta^2 collapses to (x -
    // mu - delta)^2, so the sum is 9 + 4 + 1 = 14.
    scaestepmsn_(x.data(), &n, &p, &g, one.data(), one.data(), one.data(),
                 mu.data(), delta.data(), &ls, &ss, &sc);
    EXPECT_EQ(0.0, ls);   // sum (x - 2)
    EXPECT_EQ(0.0, ss);   // sum (x - 2)
    EXPECT_EQ(14.0, sc);  // sum (x - 4)^2
  }
  for (unsigned s = 5; s <= 7; ++s) {
    Data d = labelled(s, 30 + s);
    std::mt19937 rng(s);
    std::uniform_real_distribution<double> u(0.1, 1.0);
    const int nn = d.n * d.g;
    Vec tau(nn), ew(nn), ew2(nn);
    for (int i = 0; i < nn; ++i) {
      tau[i] = u(rng);
      ew[i] = 2 * u(rng);
      // Adding a positive amount to the square keeps ew2 above ew squared, as a second moment must
      // be. Weights of at least 0.1 keep the divisors sumtau and sumew2 away from zero.
      ew2[i] = ew[i] * ew[i] + u(rng);
    }
    Vec sumtau(d.g, 0.0), sumew2(d.g, 0.0);
    for (int k = 0; k < d.g; ++k)
      for (int i = 0; i < d.n; ++i) {
        sumtau[k] += tau[i + k * d.n];
        sumew2[k] += tau[i + k * d.n] * ew2[i + k * d.n];
      }
    const Vec mu0 = {0.5, -0.5, 4.0, -2.0}, d0 = {1.0, -1.0, 2.0, 0.5};
    Vec mu = mu0, delta = d0, sigma(8);
    int covtype = 3;
    // Overwrites mu and delta in place. The new delta is formed from the entry mu, not from the
    // new one, which is why the first set of sums below starts again from mu0 and d0.
    mstepmsn_(d.x.data(), &d.n, &d.p, &d.g, &covtype, tau.data(), ew.data(),
              ew2.data(), sumtau.data(), sumew2.data(), mu.data(), sigma.data(),
              delta.data());
    // Location and skewness sums at the entry values ...
    Vec ls(4), ss(4), sc(8);
    Vec m1 = mu0, dl1 = d0;
    scaestepmsn_(d.x.data(), &d.n, &d.p, &d.g, tau.data(), ew.data(),
                 ew2.data(), m1.data(), dl1.data(), ls.data(), ss.data(),
                 sc.data());
    for (int k = 0; k < d.g; ++k)
      for (int j = 0; j < d.p; ++j) {
        EXPECT_EQ(mu[j + 2 * k], ls[j + 2 * k] / sumtau[k]) << d.name;
        EXPECT_EQ(delta[j + 2 * k], ss[j + 2 * k] / sumew2[k]) << d.name;
      }
    // ... the scatter sums at the new ones.
    scaestepmsn_(d.x.data(), &d.n, &d.p, &d.g, tau.data(), ew.data(),
                 ew2.data(), mu.data(), delta.data(), ls.data(), ss.data(),
                 sc.data());
    // a / 4 picks the component: elements 0 to 3 are divided by sumtau[0], elements 4 to 7 by
    // sumtau[1].
    for (int a = 0; a < 8; ++a)
      EXPECT_NEAR(sigma[a], sc[a] / sumtau[a / 4], 1e-12) << d.name << " " << a;
    EXPECT_EQ(sc[1], sc[2]) << d.name;
  }
}

// With delta 0 the skewing factor 2 Phi(0) is 1, which leaves a normal mixture. The reference f
// omits 1 / sqrt(2 pi) because it cancels in the ratio.
TEST(SkewNormalPredict, ZeroSkewnessGivesNormalPosteriors) {
  int n = 7, p = 1, g = 2;
  Vec x = {-3, -1, 0, 0.5, 1, 2, 4}, pro = {0.3, 0.7}, mu = {-1, 1.5},
      sigma = {1.0, 2.0}, delta = {0, 0}, tau(n * g);
  int err = 9;
  predmixdamsn_(x.data(), &n, &p, &g, pro.data(), mu.data(), sigma.data(),
                delta.data(), tau.data(), &err);
  ASSERT_EQ(0, err);
  for (int i = 0; i < n; ++i) {
    double f[2];
    for (int k = 0; k < 2; ++k)
      f[k] = pro[k] *
             std::exp(-0.5 * (x[i] - mu[k]) * (x[i] - mu[k]) / sigma[k]) /
             std::sqrt(sigma[k]);
    EXPECT_NEAR(f[0] / (f[0] + f[1]), tau[i], 1e-13) << "i=" << i;
    EXPECT_NEAR(f[1] / (f[0] + f[1]), tau[i + n], 1e-13) << "i=" << i;
  }
  // Zero proportions again leave no positive density; prediction reports this as 23 where the
  // labelled E-step reports 3.
  pro = {0.0, 0.0};
  predmixdamsn_(x.data(), &n, &p, &g, pro.data(), mu.data(), sigma.data(),
                delta.data(), tau.data(), &err);
  EXPECT_EQ(23, err);
}

}  // namespace

// ---- bit for bit against the per-observation reference (skewnormal_ref.hpp) ----
namespace snref {
namespace {

using vkbits::Nan;

TEST(SkewNormalLabelled, ClassificationSumsBitForBit) {
  for (const Model &c : finite_models()) {
    Stepped s = estep(c);
    const int n = c.n, p = c.p;
    Vec ls(p * c.g), ss(p * c.g), sc(p * p * c.g);
    for (int k = 0; k < c.g; ++k) {
      for (int j = 0; j < p; ++j) {
        // Running sums from the first observation, with the parentheses as the routine has them:
        // floating-point arithmetic is not associative, so regrouping could change the last bit.
        double a = 0.0, b = 0.0;
        for (int i = 0; i < n; ++i) {
          const double x = c.x[i + j * n], e = s.ew[i + k * n], t = s.tau[i + k * n];
          a = a + (x - c.delta[j + k * p] * e) * t;
          b = b + ((x - c.mu[j + k * p]) * e) * t;
        }
        ls[j + k * p] = a;
        ss[j + k * p] = b;
      }
      for (int jp = 0; jp < p; ++jp)
        for (int j = 0; j <= jp; ++j) {
          // Expands (rj - dj e)(rjp - djp e) with e2 in place of e squared. The four weighted
          // terms enter S one at a time; adding them together first could round differently.
          double S = 0.0;
          const double dj = c.delta[j + k * p], djp = c.delta[jp + k * p];
          for (int i = 0; i < n; ++i) {
            const double e = s.ew[i + k * n], e2 = s.ew2[i + k * n], t = s.tau[i + k * n];
            const double rj = c.x[i + j * n] - c.mu[j + k * p];
            const double rjp = c.x[i + jp * n] - c.mu[jp + k * p];
            S = S + (rj * rjp) * t;
            S = S - ((dj * e) * rjp) * t;
            S = S - ((e * djp) * rj) * t;
            S = S + (e2 * (dj * djp)) * t;
          }
          sc[j + jp * p + k * p * p] = sc[jp + j * p + k * p * p] = S;
        }
    }
    // The routine takes non-const pointers and c is const, hence the copy.
    Model m = c;
    Vec gl(p * c.g), gsk(p * c.g), gsc(p * p * c.g);
    scaestepmsn_(m.x.data(), &m.n, &m.p, &m.g, s.tau.data(), s.ew.data(),
                 s.ew2.data(), m.mu.data(), m.delta.data(), gl.data(),
                 gsk.data(), gsc.data());
    vkbits::expect_bits(ls, gl, c.name + " locsum", Nan::Any);
    vkbits::expect_bits(ss, gsk, c.name + " skewsum", Nan::Any);
    vkbits::expect_bits(sc, gsc, c.name + " scatsum", Nan::Any);
  }
}

}  // namespace
}  // namespace snref
