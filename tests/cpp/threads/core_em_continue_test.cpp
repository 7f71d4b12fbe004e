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
Piece run(int from, int itmax, double rate, const std::vector<double> &prior,
          vk::em::Rule rule = vk::em::Rule::relative) {
  Piece r;
  r.trace.assign(static_cast<size_t>(itmax), -1.0);
  double loglik = 0.0;
  int i = from;
  vk::em::Stop stop;
  stop.rule = rule;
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
      [] {}, prior.empty() && rule == vk::em::Rule::relative ? nullptr : &stop);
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

TEST(EmContinue, PiecesStopWhereOneRunStopsUnderTheAitkenRule) {
  const vk::em::Rule aitken = vk::em::Rule::aitken;
  const Case cases[] = {{"slow, cut after 1", 0.9, 1},   {"slow, cut after 4", 0.9, 4},
                        {"slow, cut after 33", 0.9, 33}, {"fast, cut after 2", 0.3, 2},
                        {"fast, cut after 5", 0.3, 5}};
  for (const Case &c : cases) {
    const Piece one = run(0, 500, c.rate, {}, aitken);
    ASSERT_EQ(one.out.exit, vk::em::Exit::converged) << c.name;
    ASSERT_GT(one.out.iterations, c.cut) << c.name;
    const Piece first = run(0, c.cut, c.rate, {}, aitken);
    const Piece second = run(c.cut, 500, c.rate, first.trace, aitken);
    EXPECT_EQ(second.out.exit, vk::em::Exit::converged) << c.name;
    EXPECT_EQ(c.cut + second.out.iterations, one.out.iterations) << c.name;
  }
}

// The Aitken rule on sequences whose limit is known: a geometric one
// (l(i) = -1000 - 50 rate^i, gain left after the i-th E-step 50 rate^i)
// stops once the gain left is within the tolerance, and not more than two
// iterations after; the relative rule stops a slow one far from its limit.
TEST(EmAitken, StopsWithinTheToleranceOfTheLimit) {
  const double eps = 1e-6;
  const struct {
    const char *name;
    double rate;
  } cases[] = {{"fast", 0.3}, {"moderate", 0.9}, {"slow", 0.99}, {"creeping", 0.999}};
  for (const auto &c : cases) {
    const Piece a = run(0, 100000, c.rate, {}, vk::em::Rule::aitken);
    ASSERT_EQ(a.out.exit, vk::em::Exit::converged) << c.name;
    const int j = a.out.iterations;  // the j-th E-step is sequence(j - 1)
    const double left = 50.0 * std::pow(c.rate, j - 1);
    EXPECT_LT(left, eps * std::fabs(sequence(j - 1, c.rate))) << c.name;
    // at iteration j - 1 the rule read the gains left after E-steps j - 2
    // and j - 3, against the log-likelihood of E-step j - 1
    const double before = 50.0 * std::pow(c.rate, j - 3);
    EXPECT_GE(before, eps * std::fabs(sequence(j - 2, c.rate))) << c.name;
  }
  // the relative rule stops the creeping sequence with far more left
  const Piece r = run(0, 100000, 0.999, {}, vk::em::Rule::relative);
  ASSERT_EQ(r.out.exit, vk::em::Exit::converged);
  EXPECT_GT(50.0 * std::pow(0.999, r.out.iterations - 1), 1e-2);
}

// Increases that do not shrink have no estimate of the limit: never settled.
TEST(EmAitken, GrowingIncreasesNeverSettle) {
  std::vector<double> trace(300);
  double loglik = 0.0;
  int i = 0;
  vk::em::Stop stop;
  stop.rule = vk::em::Rule::aitken;
  const vk::em::Outcome out = vk::em::unlabelled(
      300, 1e-6, trace.data(), &loglik,
      [&] {
        loglik = -1000.0 + 1e-9 * std::pow(1.01, i++);
        return 0;
      },
      [] {}, &stop);
  EXPECT_EQ(out.exit, vk::em::Exit::limit);
  EXPECT_EQ(out.iterations, 300);
  EXPECT_EQ(vk::em::aitken_left(-3.0, -2.0, -1.0), HUGE_VAL);
    // increases 1 and 0.5: ratio 0.5, left 0.25 + 0.125 + ... = 0.5
  EXPECT_EQ(vk::em::aitken_left(-3.0, -2.0, -1.5), 0.5);
  // a decrease leaves its size
  EXPECT_EQ(vk::em::aitken_left(-3.0, -2.0, -2.25), 0.25);
}

}  // namespace
