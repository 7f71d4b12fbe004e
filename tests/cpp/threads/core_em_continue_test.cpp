// The unlabelled EM loop continuing a run: handed the iterations before and
// the last of their log-likelihoods, a run cut anywhere stops at the same
// iteration, with the same trace, as the run in one piece; without a
// history the loop keeps its own rule (first tested at its 20th iteration).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "em.hpp"

namespace {

// A log-likelihood sequence rising to its limit like an EM's: l(i) for the
// i-th E-step (0-based).
double sequence(int i, double rate) { return -1000.0 - 50.0 * std::pow(rate, i); }

struct Piece {
  vk::em::Outcome out;
  std::vector<double> trace;
};

// The loop over E-steps numbered from 'from', for at most itmax iterations,
// continuing 'prior' (the whole trace before, of which the loop is given the
// last ten at most).
Piece run(int from, int itmax, double rate, const std::vector<double> &prior) {
  Piece r;
  r.trace.assign(static_cast<size_t>(itmax), -1.0);
  double loglik = 0.0;
  int i = from;
  vk::em::Stop stop;
  const int nprior = prior.size() < 10 ? static_cast<int>(prior.size()) : 10;
  if (!prior.empty()) {
    stop.prior = prior.data() + prior.size() - nprior;
    stop.nprior = nprior;
    stop.done = static_cast<long>(prior.size());
  }
  r.out = vk::em::unlabelled(
      itmax, 1e-6, r.trace.data(), &loglik,
      [&] {
        loglik = sequence(i++, rate);
        return 0;
      },
      [] {}, prior.empty() ? nullptr : &stop);
  r.trace.resize(static_cast<size_t>(r.out.iterations));
  return r;
}

struct Case {
  std::string name;
  double rate;  // convergence rate of the sequence
  int cut;      // iterations of the first piece
};

TEST(EmContinue, PiecesStopWhereOneRunStops) {
  const Case cases[] = {{"slow, cut after 1", 0.9, 1},   {"slow, cut after 7", 0.9, 7},
                        {"slow, cut after 10", 0.9, 10}, {"slow, cut after 19", 0.9, 19},
                        {"slow, cut after 33", 0.9, 33}, {"fast, cut after 3", 0.3, 3},
                        {"fast, cut after 12", 0.3, 12}, {"fast, cut after 16", 0.3, 16}};
  for (const Case &c : cases) {
    const Piece one = run(0, 500, c.rate, {});
    ASSERT_EQ(one.out.exit, vk::em::Exit::converged) << c.name;
    ASSERT_GT(one.out.iterations, c.cut) << c.name;
    const Piece first = run(0, c.cut, c.rate, {});
    EXPECT_EQ(first.out.exit, vk::em::Exit::limit) << c.name;
    const Piece second = run(c.cut, 500, c.rate, first.trace);
    EXPECT_EQ(second.out.exit, vk::em::Exit::converged) << c.name;
    EXPECT_EQ(c.cut + second.out.iterations, one.out.iterations) << c.name;
    std::vector<double> both = first.trace;
    both.insert(both.end(), second.trace.begin(), second.trace.end());
    EXPECT_EQ(both, one.trace) << c.name;
  }
}

TEST(EmContinue, ANewRunKeepsItsOwnRule) {
  // A sequence already flat: the rule cannot stop a new run before its
  // 20th iteration, but a continued one stops at its first.
  const std::vector<double> flat(30, -1000.0);
  const Piece fresh = run(200, 500, 0.5, {});
  EXPECT_EQ(fresh.out.exit, vk::em::Exit::converged);
  EXPECT_EQ(fresh.out.iterations, 20);
  const Piece more = run(200, 500, 0.5, flat);
  EXPECT_EQ(more.out.exit, vk::em::Exit::converged);
  EXPECT_EQ(more.out.iterations, 1);
}

}  // namespace
