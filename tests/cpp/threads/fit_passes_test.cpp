// The normal and t EM fits run each iteration in two passes over the data
// (the E-step with the M-step's location sums, then the scatter): their
// outputs are bit for bit those of the exported E-step and M-step run one
// after the other on one thread, on any number of threads, including where
// the E-step fails part of the way through the data.  And the chunk partial
// sums of such passes (par::Parts) add up in chunk order, in waves or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "parallel.hpp"
#include "velkora_normal.h"
#include "velkora_t.h"

namespace {

using Vec = std::vector<double>;

bool same_bits(const Vec &a, const Vec &b, size_t *at) {
  if (a.size() != b.size()) {
    *at = 0;
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      *at = i;
      return false;
    }
  return true;
}

struct Restore {
  ~Restore() { vk::par::set_threads(1); }
};

// Three groups in p = 4 variables (or p_) over 5 chunks (the last one
// short); g = 3 components started near them.
// t: with degrees of freedom 4, 9 and 30.
struct Fit {
  bool t = false;
  int n = 4 * 2048 + 777, p = 4, g = 3, covtype = 3, itmax = 5;
  Vec x, pro{0.3, 0.3, 0.4}, mu, sigma, dof{4.0, 9.0, 30.0};
  explicit Fit(int p_ = 4)
      : p(p_), x(static_cast<size_t>(n) * p), mu(p * g), sigma(p * p * g, 0.0) {
    std::mt19937_64 rng(31);
    std::normal_distribution<double> z;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j)
        x[i + j * n] = 3.0 * (i % 3) * (j == 0) + (1.0 + 0.2 * j) * z(rng) + 0.1 * (i % 7);
    for (int k = 0; k < g; ++k)
      for (int j = 0; j < p; ++j) {
        mu[j + k * p] = 3.0 * k * (j == 0) + 0.2;
        sigma[j * (p + 1) + k * p * p] = 1.5;
      }
    sigma[1 + 0 * p] = sigma[0 + 1 * p] = 0.4;
  }
};

// The arrays of a fit besides the parameters: tau, sumtau, loglik and, for
// the t family, the weights, sumtauw and dofconst.
struct Arrays {
  Vec tau, sumtau, tw, sumtauw, dofc;
  double loglik = -7.0;
  explicit Arrays(const Fit &f)
      : tau(static_cast<size_t>(f.n) * f.g, -7.0), sumtau(f.g, -7.0), tw(tau.size(), -7.0),
        sumtauw(f.g, -7.0), dofc(f.g, -7.0) {}
};

// Every output: the parameters, the arrays, the trace and the status.
Vec outputs(const Fit &f, const Arrays &a, const Vec &trace, int err) {
  Vec out;
  for (const Vec *v : {&f.pro, &f.mu, &f.sigma, &a.tau, &a.sumtau})
    out.insert(out.end(), v->begin(), v->end());
  if (f.t)
    for (const Vec *v : {&f.dof, &a.tw, &a.sumtauw, &a.dofc})
      out.insert(out.end(), v->begin(), v->end());
  out.push_back(a.loglik);
  out.insert(out.end(), trace.begin(), trace.end());
  out.push_back(err);
  return out;
}

Vec by_fit(Fit f) {
  Arrays a(f);
  Vec trace(f.itmax, -7.0);
  double eps = 0.0;
  int err = -1;
  if (f.t)
    emmvt_(f.x.data(), &f.n, &f.p, &f.g, &f.covtype, f.pro.data(), f.mu.data(), f.sigma.data(),
           f.dof.data(), a.tau.data(), a.tw.data(), a.sumtau.data(), a.sumtauw.data(),
           a.dofc.data(), &a.loglik, trace.data(), &err, &f.itmax, &eps);
  else
    emmvn_(f.x.data(), &f.n, &f.p, &f.g, &f.covtype, f.pro.data(), f.mu.data(), f.sigma.data(),
           a.tau.data(), a.sumtau.data(), &a.loglik, trace.data(), &err, &f.itmax, &eps);
  return outputs(f, a, trace, err);
}

// The same through the exported E-step and M-step, with the driver's trace
// and status (a failing E-step ends it with its code + 10; the trace is 0
// from there on; the last iteration reports 1).
Vec by_steps(Fit f) {
  Arrays a(f);
  Vec trace(f.itmax, 0.0);
  int err = 1;
  for (int i = 0; i < f.itmax; ++i) {
    int e = 0;
    if (f.t)
      estepmvt_(f.x.data(), &f.n, &f.p, &f.g, f.pro.data(), f.mu.data(), f.sigma.data(),
                f.dof.data(), a.tau.data(), a.tw.data(), a.sumtau.data(), a.sumtauw.data(),
                a.dofc.data(), &a.loglik, &e);
    else
      estepmvn_(f.x.data(), &f.n, &f.p, &f.g, f.pro.data(), f.mu.data(), f.sigma.data(),
                a.tau.data(), a.sumtau.data(), &a.loglik, &e);
    if (e != 0) {
      err = e + 10;
      break;
    }
    trace[i] = a.loglik;
    if (f.t)
      mstepmvt_(f.x.data(), &f.n, &f.p, &f.g, &f.covtype, a.tau.data(), a.tw.data(),
                a.sumtau.data(), a.sumtauw.data(), a.dofc.data(), f.mu.data(), f.sigma.data(),
                f.dof.data());
    else
      mstepmvn_(f.x.data(), &f.n, &f.p, &f.g, &f.covtype, a.tau.data(), a.sumtau.data(),
                f.mu.data(), f.sigma.data());
  }
  return outputs(f, a, trace, err);
}

TEST(FitPasses, SameBitsAsTheStepsOneByOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    Fit f;
    int status;
  };
  std::vector<Case> cases;
  for (bool t : {false, true}) {
    const std::string fam = t ? "t, " : "normal, ";
    auto fit = [t](int ct) {
      Fit f;
      f.t = t;
      f.covtype = ct;
      return f;
    };
    for (int ct = 1; ct <= 5; ++ct) cases.push_back({fam + "covtype " + std::to_string(ct), fit(ct), 1});
    {
      Fit f = fit(3);  // a variable of zero variance in component 2: repaired
      f.sigma[2 * (f.p + 1) + 1 * f.p * f.p] = 0.0;
      cases.push_back({fam + "repaired factor", f, 1});
    }
    {
      Fit f = fit(3);  // component 3 far from the data: dropped
      for (int j = 0; j < f.p; ++j) f.mu[j + 2 * f.p] = 1e3;
      cases.push_back({fam + "dropped component", f, 1});
    }
    for (int ct : {3, 4}) {
      Fit f = fit(ct);  // no usable term in a row of the third chunk
      f.x[2 * 2048 + 100 + 1 * f.n] = nan;
      cases.push_back({fam + "NaN row in chunk 3, covtype " + std::to_string(ct), f, 13});
    }
    // many variables: the chunks in parts of rows (two of a chunk at 30
    // variables, eight at 70), the scatter in register tiles
    for (int p : {30, 70})
      for (int ct : {1, 3, 4}) {
        Fit f(p);
        f.t = t;
        f.covtype = ct;
        cases.push_back({fam + std::to_string(p) + " variables, covtype " + std::to_string(ct),
                         f, 1});
      }
    {
      Fit f(30);  // no usable term in a row of the third chunk's second part
      f.t = t;
      f.x[2 * 2048 + 1500 + 1 * f.n] = nan;
      cases.push_back({fam + "30 variables, NaN row in chunk 3", f, 13});
    }
    for (int ct : {4, 5}) {
      Fit f = fit(ct);  // diagonal factors whose squares overflow: no density
      for (int j = 0; j < f.p * f.g; ++j) f.mu[j] = 1e160;
      cases.push_back({fam + "squares overflow, covtype " + std::to_string(ct), f, 13});
    }
    {
      Fit f = fit(3);  // no usable term in any row: every proportion 0
      f.pro = {0.0, 0.0, 0.0};
      cases.push_back({fam + "no proportion", f, 13});
    }
    {
      Fit f = fit(3);  // component 2's scale matrix NaN (the factor repaired)
      f.sigma[0 + 1 * f.p * f.p] = nan;
      cases.push_back({fam + "NaN scale matrix", f, 1});
    }
  }
  {
    Fit f;  // t beyond a million degrees of freedom (the limit forms)
    f.t = true;
    f.dof = {4.0, 2e6, 30.0};
    cases.push_back({"t, huge dof", f, 1});
  }
  Restore restore;
  for (const Case &c : cases) {
    vk::par::set_threads(1);
    const Vec ref = by_steps(c.f);
    EXPECT_EQ(c.status, ref.back()) << c.name << ": status of the steps";
    for (int t : {1, 2, 7, 15}) {
      vk::par::set_threads(t);
      const Vec got = by_fit(c.f);
      size_t at = 0;
      EXPECT_TRUE(same_bits(ref, got, &at))
          << c.name << ", " << t << " threads: first difference at output " << at << " of "
          << ref.size();
    }
  }
}

// Rows formed in any order and added in chunk order: values whose sum
// depends on the order of the additions (1e16 and units), n of 11 chunks,
// m = 5 sums, in waves of 1, 3 or all chunks, on 1 and 4 threads.
TEST(FitPasses, PartsAddInChunkOrder) {
  const vk::idx n = 10 * vk::par::kChunk + 5, m = 5;
  auto value = [](vk::idx c, vk::idx e) {
    return (c + e) % 3 == 0 ? 1e16 * ((c % 2) ? -1.0 : 1.0) : 1.0 + 0.25 * e;
  };
  Vec ref(m, 0.0);
  for (vk::idx c = 0; c < vk::par::nchunks(n); ++c)
    for (vk::idx e = 0; e < m; ++e) ref[e] = value(c, e) + ref[e];
  struct Case {
    const char *name;
    int threads;
    vk::idx cap, rows;
  };
  const Case cases[] = {{"one thread", 1, vk::par::kPartsCap, 1},
                        {"4 threads, one wave", 4, vk::par::kPartsCap, 11},
                        {"4 threads, waves of 3", 4, 3 * 8, 3},
                        {"4 threads, waves of 1", 4, 8, 1}};
  Restore restore;
  for (const Case &c : cases) {
    vk::par::set_threads(c.threads);
    vk::par::Parts parts(n, m, c.cap);
    EXPECT_EQ(c.rows, parts.rows()) << c.name;
    EXPECT_EQ(vk::par::nchunks(n), parts.chunks()) << c.name;
    vk::par::PerThread<int> team(n, [] { return 0; });
    Vec total(m, 0.0);
    int waves = 0;
    vk::par::waves(parts, [&](vk::idx c0, vk::idx c1) {
      ++waves;
      vk::par::for_chunk_range(c0, c1, team, [&](vk::idx ch, int &) {
        double *row = parts.at(c0, ch);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(row) % 64) << c.name << " chunk " << ch;
        for (vk::idx e = 0; e < m; ++e) row[e] = value(ch, e);
      });
      parts.add(c0, c1, total.data());
    });
    EXPECT_EQ((11 + c.rows - 1) / c.rows, waves) << c.name;
    size_t at = 0;
    EXPECT_TRUE(same_bits(ref, total, &at)) << c.name << ": sum " << at;
  }
}

}  // namespace
