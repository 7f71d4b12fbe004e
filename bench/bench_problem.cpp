// bench_problem.cpp -- drivers and densities of every family called through
// the names the library exports.
#include "bench_problem.hpp"

#include <algorithm>

#include "velkora_normal.h"

namespace vkb {

// Dispatches a family number to the matching library routine, found by name at run time.
// has_family is the gate: run and density call the looked-up pointer without testing it for null,
// so callers ask has_family first. A Fit refers to its Problem and holds its own copies of the
// starting values, which run hands to the driver; density instead reads the Problem's parameters
// and uses the Fit only for output and work arrays. In each switch, a number other than 1, 2 or 3
// falls to the skew-t case.
const char *family_name(int f) {
  switch (f) {
    case kNormal: return "normal";
    case kT: return "t";
    case kSkewNormal: return "skewnormal";
    default: return "skewt";
  }
}

bool has_family(int family) {
  // A direct reference keeps the library among the executable's needs.
  volatile emmvn_t keep = &emmvn_;
  (void)keep;
  // Driver and density routine must both resolve, because callers register benchmarks of both from
  // this one answer; a name dlsym cannot find gives null and makes the test false.
  switch (family) {
    case kNormal: return lookup<emmvn_t>("emmvn_") && lookup<denmvn_t>("denmvn_");
    case kT: return lookup<emmvt_t>("emmvt_") && lookup<denmvt2_t>("denmvt2_");
    case kSkewNormal: return lookup<emmsn_t>("emmsn_") && lookup<denmsn2_t>("denmsn2_");
    default: return lookup<emmst_t>("emmst_") && lookup<denmst2_t>("denmst2_");
  }
}

// P is kept by reference, so the Problem must outlive the Fit. Arrays are sized for the largest
// argument list, letting one Fit serve any family.
Fit::Fit(Problem &P_) : P(P_) {
  const size_t ng = size_t(P.n) * P.g;
  tau.resize(ng);
  w1.resize(ng);
  w2.resize(ng);
  w3.resize(ng);
  w4.resize(ng);
  s1.resize(P.g);
  s2.resize(P.g);
  s3.resize(P.g);
  s4.resize(P.g);
  reset();
}

// Restores the five parameter arrays only; work arrays, trace, loglik and error keep what the last
// run left.
void Fit::reset() {
  pro = P.pro;
  mu = P.mu;
  sigma = P.sigma;
  dof = P.dof;
  delta = P.delta;
}

void Fit::run(int family, int covtype, int itmax) {
  // At least one element, so itmax = 0 still passes a valid pointer.
  trace.assign(std::max(itmax, 1), 0.0);
  double eps = 0.0;
  // Local copies, because the routines take scalars by non-const address.
  int n = P.n, p = P.p, g = P.g, ct = covtype, it = itmax;
  switch (family) {
    case kNormal:
      lookup<emmvn_t>("emmvn_")(P.x.data(), &n, &p, &g, &ct, pro.data(), mu.data(),
                                sigma.data(), tau.data(), s1.data(), &loglik,
                                trace.data(), &error, &it, &eps);
      break;
    case kT:
      // Arguments are matched by position and nearly all are double*, so two swapped arrays would
      // still compile; dof comes between sigma and tau here.
      lookup<emmvt_t>("emmvt_")(P.x.data(), &n, &p, &g, &ct, pro.data(), mu.data(),
                                sigma.data(), dof.data(), tau.data(), w1.data(),
                                s1.data(), s2.data(), s3.data(), &loglik,
                                trace.data(), &error, &it, &eps);
      break;
    case kSkewNormal:
      lookup<emmsn_t>("emmsn_")(P.x.data(), &n, &p, &g, &ct, pro.data(), mu.data(),
                                sigma.data(), delta.data(), tau.data(), w1.data(),
                                w2.data(), s1.data(), s2.data(), &loglik,
                                trace.data(), &error, &it, &eps);
      break;
    default:
      lookup<emmst_t>("emmst_")(P.x.data(), &n, &p, &g, &ct, pro.data(), mu.data(),
                                sigma.data(), dof.data(), delta.data(), tau.data(),
                                w1.data(), w2.data(), w3.data(), w4.data(),
                                s1.data(), s2.data(), s3.data(), s4.data(),
                                &loglik, trace.data(), &error, &it, &eps);
      break;
  }
}

void density(int family, Fit &f) {
  Problem &P = f.P;
  int n = P.n, p = P.p, g = P.g;
  // Cleared first so that a status from an earlier call cannot be mistaken for this one's.
  f.error = 0;
  switch (family) {
    case kNormal:
      lookup<denmvn_t>("denmvn_")(P.x.data(), &n, &p, &g, P.mu.data(), P.sigma.data(),
                                  f.tau.data(), &f.error);
      break;
    case kT:
      lookup<denmvt2_t>("denmvt2_")(P.x.data(), &n, &p, &g, P.mu.data(),
                                    P.sigma.data(), P.dof.data(), f.tau.data(),
                                    f.w1.data(), &f.error);
      break;
    case kSkewNormal:
      lookup<denmsn2_t>("denmsn2_")(P.x.data(), &n, &p, &g, P.mu.data(),
                                    P.sigma.data(), P.delta.data(), f.tau.data(),
                                    f.w1.data(), f.w2.data(), &f.error);
      break;
    default: {
      // One int per component, all set to 1; it is allocated on each call, so a timed density call
      // includes that small cost.
      std::vector<int> flag(g, 1);
      lookup<denmst2_t>("denmst2_")(P.x.data(), &n, &p, &g, P.mu.data(),
                                    P.sigma.data(), P.dof.data(), P.delta.data(),
                                    f.tau.data(), f.w1.data(), f.w2.data(),
                                    f.w3.data(), f.w4.data(), &f.error, flag.data());
      break;
    }
  }
}

}  // namespace vkb
