// rmath.hpp -- the one door to R's mathematics library.
//
// The package build calls R's own Rf_-prefixed functions in libR (the Rmath
// API every R installation has); the standalone (CMake) build calls the same
// functions unprefixed from libRmath (MATHLIB_STANDALONE), built from the
// same R sources, so both builds give the same bits.  Rf_revsort is not part
// of libRmath: the standalone build takes it from libR.  The prototypes are
// declared here rather than by including Rmath.h, whose name-remapping
// macros (beta, gamma, ...) would leak into the C++ standard headers.
//
// Threads: the per-observation special functions run on worker threads
// (parallel.hpp), where nothing may reach R's warning mechanism.  The way
// chosen is to call them only with arguments for which they cannot warn:
// - dnorm4 and pnorm5 are only called with mean 0 and standard deviation 1;
//   their only warning is for a negative standard deviation, and every other
//   argument (NaN and infinities included) returns a value.
// - pt is called through pt() below, which passes R's pt only degrees of
//   freedom in [kPtMinDf, kPtMaxDf] (the library's callers pass p + nu >= 1).
//   There, in R's pt -> pbeta -> bratio (toms708.c), one shape is 1/2, so
//   bfrac and basym are never reached; pt's own domain error (df <= 0) is
//   never reported (ME_DOMAIN); the power series bpser falls geometrically
//   (ratio <= 0.71) and converges long before its 1e7 terms; bgrat is
//   reached only with b = 1/2, a >= 15 and x in [0.71, 1), where its
//   expansion (in powers of (log x)^2/4 <= 0.03 and 1/(4 a^2)) cannot
//   underflow and converges within its 30 terms to a positive sum, so
//   neither it nor bratio warns.  Above kPtMaxDf R's lbeta can warn
//   (lgammacor underflow, e.g. pt(1e250, 1e307)); there pt() returns the
//   normal limit, which is what pt itself returns for infinite df and
//   equals the t distribution function to double precision.  Below kPtMinDf bgrat is reached with a
//   tiny shape and can warn on underflow: pt() returns NaN there.  The test
//   "R's pt never warns where the library calls it" checks this region.
// - dt is called through dt() below, with the degrees of freedom of pt():
//   R's dt has one error, the domain error of df <= 0, never reported
//   (ME_DOMAIN); its bd0 and stirlerr get positive finite arguments (the
//   second bd0 only when x^2 / df <= 0.2), where neither they nor the
//   lgammafn of stirlerr warn.  Above kPtMaxDf dt() returns the normal
//   density, as dt itself does for infinite df.
// - Log-gamma and digamma are evaluated on the calling thread only.
#ifndef VELKORA_RMATH_HPP
#define VELKORA_RMATH_HPP

#include <limits>

extern "C" {
#ifdef VELKORA_STANDALONE
double digamma(double);
double lgammafn(double);
double dnorm4(double, double, double, int);
double pnorm5(double, double, double, int, int);
double pt(double, double, int, int);
double dt(double, double, int);
double plogis(double, double, double, int, int);
double qlogis(double, double, double, int, int);
double fmin2(double, double);
double fmax2(double, double);
int imin2(int, int);
#define VK_RMATH(f) ::f
#else
double Rf_digamma(double);
double Rf_lgammafn(double);
double Rf_dnorm4(double, double, double, int);
double Rf_pnorm5(double, double, double, int, int);
double Rf_pt(double, double, int, int);
double Rf_dt(double, double, int);
double Rf_plogis(double, double, double, int, int);
double Rf_qlogis(double, double, double, int, int);
double Rf_fmin2(double, double);
double Rf_fmax2(double, double);
int Rf_imin2(int, int);
#define VK_RMATH(f) ::Rf_##f
#endif
void Rf_revsort(double *, int *, int);
}

namespace vk::rmath {

// The degrees of freedom R's pt is called with (see above).
constexpr double kPtMinDf = 0.4;
constexpr double kPtMaxDf = 1e300;

inline double digamma(double x) { return VK_RMATH(digamma)(x); }
inline double lgammafn(double x) { return VK_RMATH(lgammafn)(x); }
inline double dnorm(double x, double mu, double sd, int give_log) {
  return VK_RMATH(dnorm4)(x, mu, sd, give_log);
}
inline double pnorm(double x, double mu, double sd, int lower, int give_log) {
  return VK_RMATH(pnorm5)(x, mu, sd, lower, give_log);
}
// Student t distribution function, safe on worker threads: R's pt for df in
// [kPtMinDf, kPtMaxDf], the normal limit above, NaN below and for NaN df.
inline double pt(double x, double df, int lower, int give_log) {
  if (df >= kPtMinDf && df <= kPtMaxDf) return VK_RMATH(pt)(x, df, lower, give_log);
  if (df > kPtMaxDf) return VK_RMATH(pnorm5)(x, 0.0, 1.0, lower, give_log);
  return std::numeric_limits<double>::quiet_NaN();
}
// Student t density, safe on worker threads for the df of pt() above.
inline double dt(double x, double df, int give_log) {
  if (df >= kPtMinDf && df <= kPtMaxDf) return VK_RMATH(dt)(x, df, give_log);
  if (df > kPtMaxDf) return VK_RMATH(dnorm4)(x, 0.0, 1.0, give_log);
  return std::numeric_limits<double>::quiet_NaN();
}
// The logistic distribution function and its inverse (standard, lower
// tail, not logged), on the calling thread.
inline double plogis(double x) { return VK_RMATH(plogis)(x, 0.0, 1.0, 1, 0); }
inline double qlogis(double p) { return VK_RMATH(qlogis)(p, 0.0, 1.0, 1, 0); }
inline double fmin2(double a, double b) { return VK_RMATH(fmin2)(a, b); }
inline double fmax2(double a, double b) { return VK_RMATH(fmax2)(a, b); }
inline int imin2(int a, int b) { return VK_RMATH(imin2)(a, b); }
inline void revsort(double *a, int *ib, int n) { ::Rf_revsort(a, ib, n); }
}  // namespace vk::rmath

#undef VK_RMATH
#endif
