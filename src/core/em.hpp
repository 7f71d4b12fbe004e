// em.hpp -- the EM iteration loop and stopping rule shared by every driver
// of the library.
//
// Two loops, instantiated by each driver with its own E-step and M-step:
//
//   unlabelled(...)  emmvn_, emmvt_, emmsn_, emmst_, tarvofdr_
//   labelled(...)    emmvnda_, emmvtda_, emmsnda_, emmstda_ (the loop only;
//                    start-up and classification sums stay in the driver)
//
// Contract of the step callables (both are invoked with no argument):
//   estep()  runs one E-step, which writes the log-likelihood into *loglik
//            (the pointer handed to the loop) and returns the E-step's own
//            status: 0 on success, 2 or 3 on failure, VELKORA_ENOMEM when
//            its scratch could not be obtained.
//   mstep()  runs the M-step and everything else of the iteration that
//            follows it (a degrees-of-freedom update, say).  It reports
//            nothing; an exception (std::bad_alloc) propagates out of the
//            loop to the driver's entry frame (vk::entry).
// The loops never read or write anything except lktrace[0..itmax-1] and
// *loglik (read); the status they return is the driver's, which its entry
// frame writes.  Bad counts (n, p, g) are the entry frame's affair.
//
// unlabelled(itmax, eps, lktrace, loglik, estep, mstep):
//   1. lktrace(1..itmax) = 0; itmax <= 0: return {none, 0, status 0}.
//   2. For i = 1, 2, ...:
//        s = estep(); s != 0: return {estep_failed, i, s + 10}
//            (VELKORA_ENOMEM as it is);
//        lktrace(i) = *loglik;  mstep();
//        i == itmax: return {limit, i, 1};
//        i >= 20 (first tested 0-based iteration imin2(19, itmax - 1))
//            and settled(): return {converged, i, 0}.
//   settled(): |eps * l(i-10)| > |l(i-10) - l(i)| and
//              |eps * l(i-1)|  > |l(i-1)  - l(i)|, both strict, the product
//              formed before the absolute value; NaN never settles.
//   With a Stop whose rule is Rule::aitken (the R layer's fits) the test
//   is aitken_settled() instead, first tested at iteration 5: Aitken's
//   estimate of the gain left, at this iteration and the one before, below
//   |eps * l(i)|.  With a Stop that continues a run or picks the Aitken
//   rule, the rule is also tested at i == itmax (converged, status 0, when
//   it holds there).
//
// labelled(itmax, after, eps, lktrace, loglik, estep, mstep):
//   1. itmax <= 0: return {none, 0, status 0}, trace untouched.
//   2. lktrace(1..itmax) = 0.  For j = 1..itmax:
//        s = estep(); s != 0: return {estep_failed, j, s} (s unchanged);
//        lktrace(j) = *loglik;  mstep();
//        j >= itmax: status 1 (the test below still runs);
//        j > after and settled_abs(): return {converged, j, status};
//      after the loop: return {limit, itmax, 1}.
//   settled_abs(): |l(j-10)| * eps > |l(j-10) - l(j)| and
//                  |l(j-1)|  * eps > |l(j-1)  - l(j)|, strict (a negative
//                  eps never settles).
//   `after` is imin2(itmax, the start-up's iteration count): 10 for
//   emmvnda_, 20 for the other three; values below 10 are taken as 10 (the
//   test looks 10 iterations back).  A converged outcome may carry status 1
//   (converged at j = itmax).
#ifndef VELKORA_CORE_EM_HPP
#define VELKORA_CORE_EM_HPP

#include <cmath>

#include "frame.hpp"
#include "rmath.hpp"

namespace vk::em {

// A request from the host to stop a fit between iterations (an interrupt):
// requested(data) is asked on the calling thread after every iteration;
// once it answers true the loop ends after that iteration, its parameters
// the fit's result.  The exported routines never stop; the host's own
// entry points do.
//
// The host's context may also carry the history of a run this one continues
// (a fit run in pieces, or from where an extrapolation left it): 'done'
// iterations before, the last 'nprior' (at most 10) of their
// log-likelihoods in prior[0..nprior-1], oldest first.  The unlabelled
// loop's stopping rule then reads them as the trace before its own and is
// first tested at the run's 20th iteration overall, so the pieces stop
// where one run would.  The exported routines never continue a run.
// The loops record in 'ran' the iterations they began.
//
// 'rule' picks the unlabelled loop's stopping rule: Rule::relative (the
// exported routines' rule, settled()) or Rule::aitken (the R layer's fits,
// aitken_settled()), which judges the distance to the limit rather than
// the last changes, so that a likelihood creeping slowly towards its
// maximum is not taken as converged.
enum class Rule { relative, aitken };

struct Stop {
  bool (*requested)(void *) = nullptr;
  void *data = nullptr;
  bool stopped = false;
  const double *prior = nullptr;
  int nprior = 0;
  long done = 0;
  int ran = 0;
  Rule rule = Rule::relative;
  bool now() {
    if (!stopped && requested) stopped = requested(data);
    return stopped;
  }
};

enum class Exit { none, converged, limit, estep_failed, stopped };

struct Outcome {
  Exit exit;
  int iterations;  // iterations begun (the failing one included)
  int status;      // the driver's status: 0, 1, or the E-step's code
};

// Relative test of the unlabelled drivers after iteration j (1-based), the
// trace read through at(k) (0-based).
template <class At>
inline bool settled_at(At &&at, idx j, double eps) {
  const double a = at(j - 11), c = at(j - 2), b = at(j - 1);
  return std::fabs(eps * a) > std::fabs(a - b) &&
         std::fabs(eps * c) > std::fabs(c - b);
}

inline bool settled(const double *l, idx j, double eps) {
  return settled_at([l](idx k) { return l[k]; }, j, eps);
}

// Relative test of the labelled-data drivers after iteration j (1-based).
inline bool settled_abs(const double *l, idx j, double eps) {
  const double a = l[j - 11], c = l[j - 2], b = l[j - 1];
  return std::fabs(a) * eps > std::fabs(a - b) &&
         std::fabs(c) * eps > std::fabs(c - b);
}

// Aitken's estimate of what is left to gain after iteration j (1-based),
// from the last three log-likelihoods l0, l1, l2: with the ratio a = d2 / d1
// of the last two increases d1 = l1 - l0, d2 = l2 - l1, a linearly
// converging EM has l(inf) - l2 = d2 (a + a^2 + ...) = d2 a / (1 - a).  An increase that does not
// shrink (a >= 1) has no finite estimate (infinity); a decrease, or a sign
// change of the increases, leaves |d2| (nothing better is known).  NaN
// gives infinity.
inline double aitken_left(double l0, double l1, double l2) {
  const double d1 = l1 - l0, d2 = l2 - l1;
  if (!(std::isfinite(d1) && std::isfinite(d2))) return HUGE_VAL;
  if (d2 <= 0.0 || d1 <= 0.0) return std::fabs(d2);
  if (d2 >= d1) return HUGE_VAL;
  return d2 * d2 / (d1 - d2);
}

// The Aitken rule after iteration j (1-based, j >= 4), the trace read
// through at(k) (0-based): the estimated gain left is below eps * |l(j)| at
// iteration j and at iteration j - 1 (two in a row, so that one small ratio
// of increases does not stop the fit).
template <class At>
inline bool aitken_settled_at(At &&at, idx j, double eps) {
  const double l0 = at(j - 4), l1 = at(j - 3), l2 = at(j - 2), l3 = at(j - 1);
  const double bound = std::fabs(eps * l3);
  return aitken_left(l1, l2, l3) < bound && aitken_left(l0, l1, l2) < bound;
}

inline bool aitken_settled(const double *l, idx j, double eps) {
  return aitken_settled_at([l](idx k) { return l[k]; }, j, eps);
}

// The loop's test after local iteration j (1-based) under h's rule, the
// entries before the run's own read from h's prior (one that is not there
// never settles).
inline bool settled_by(const double *l, idx j, double eps, const Stop &h) {
  auto at = [&](idx k) {
    if (k >= 0) return l[k];
    const idx q = ext(h.nprior) + k;
    return q >= 0 ? h.prior[q] : std::nan("");
  };
  return h.rule == Rule::aitken ? aitken_settled_at(at, j, eps) : settled_at(at, j, eps);
}

// (stop, in both loops: see Stop; an iteration that ends the loop
// otherwise does so first; a stopped loop returns {stopped, i, 1}.)
template <class EStep, class MStep>
Outcome unlabelled(int itmax, double eps, double *lktrace, const double *loglik,
                   EStep &&estep, MStep &&mstep, Stop *stop = nullptr) {
  const auto out = [stop](Outcome o) {
    if (stop) stop->ran = o.iterations;
    return o;
  };
  const idx m = ext(itmax);
  for (idx i = 0; i < m; ++i) lktrace[i] = 0.0;
  if (itmax <= 0) return {Exit::none, 0, 0};
  const bool more = stop && stop->done > 0;
  // The Aitken rule reads four values and is first tested at the run's 5th
  // iteration overall; the relative rule at its 20th.
  const long need = stop && stop->rule == Rule::aitken ? 4 : 19;
  const long first = more ? (stop->done >= need ? 0 : need - stop->done)
                          : rmath::imin2(static_cast<int>(need), itmax - 1);  // 0-based
  const bool by_rule = stop && (more || stop->rule != Rule::relative);
  for (int i = 0;; ++i) {
    const int s = estep();
    if (s != 0) return out({Exit::estep_failed, i + 1, relayer(s, s + 10)});
    lktrace[i] = *loglik;
    mstep();
    // (the host's rule is tested at the last iteration too, so that a run
    // in pieces stops where one run stops)
    if (i == itmax - 1 && !(by_rule && i >= first && settled_by(lktrace, i + 1, eps, *stop)))
      return out({Exit::limit, i + 1, 1});
    if (i >= first && (by_rule ? settled_by(lktrace, i + 1, eps, *stop)
                               : settled(lktrace, i + 1, eps)))
      return out({Exit::converged, i + 1, 0});
    if (stop && stop->now()) return out({Exit::stopped, i + 1, 1});
  }
}

template <class EStep, class MStep>
Outcome labelled(int itmax, int after, double eps, double *lktrace,
                 const double *loglik, EStep &&estep, MStep &&mstep,
                 Stop *stop = nullptr) {
  const auto out = [stop](Outcome o) {
    if (stop) stop->ran = o.iterations;
    return o;
  };
  if (itmax <= 0) return {Exit::none, 0, 0};
  if (after < 10) after = 10;
  for (idx j = 0; j < itmax; ++j) lktrace[j] = 0.0;
  int status = 0;
  for (int j = 1; j <= itmax; ++j) {
    const int s = estep();
    if (s != 0) return out({Exit::estep_failed, j, s});
    lktrace[j - 1] = *loglik;
    mstep();
    if (j >= itmax) status = 1;
    if (j > after && settled_abs(lktrace, j, eps))
      return out({Exit::converged, j, status});
    if (j < itmax && stop && stop->now()) return out({Exit::stopped, j, 1});
  }
  return out({Exit::limit, itmax, 1});
}

}  // namespace vk::em

#endif
