// rmath.hpp -- the one door to R's mathematics library.
//
// The package build calls R's own Rf_-prefixed functions; the standalone
// (CMake) build calls the same functions unprefixed from libRmath
// (MATHLIB_STANDALONE).  Rf_revsort is not part of libRmath: the standalone
// build takes it from libR.  The prototypes are declared here rather than by
// including Rmath.h, whose name-remapping macros (beta, gamma, ...) would
// leak into the C++ standard headers.
//
// Threads: the per-observation special functions run on worker threads
// (parallel.hpp), where nothing may reach R's warning mechanism.  The
// normal density and distribution function (dnorm4, pnorm5) are only called
// with mean 0 and standard deviation 1, for which they never signal: their
// only warning is for a negative standard deviation, and every other
// argument, NaN and infinities included, returns a value.  The Student t
// distribution function pt goes through pbeta, whose warnings (from
// bratio) cannot be ruled out for every argument, so pt is always taken
// from the standalone libRmath (the same R sources, built with
// MATHLIB_STANDALONE, whose rare warnings are a printed message that
// never calls R), in the package build too.  Log-gamma and digamma are
// evaluated on the calling thread only.
#ifndef VELKORA_RMATH_HPP
#define VELKORA_RMATH_HPP

extern "C" {
#ifdef VELKORA_STANDALONE
double digamma(double);
double lgammafn(double);
double dnorm4(double, double, double, int);
double pnorm5(double, double, double, int, int);
double fmin2(double, double);
double fmax2(double, double);
int imin2(int, int);
#define VK_RMATH(f) ::f
#else
double Rf_digamma(double);
double Rf_lgammafn(double);
double Rf_dnorm4(double, double, double, int);
double Rf_pnorm5(double, double, double, int, int);
double Rf_fmin2(double, double);
double Rf_fmax2(double, double);
int Rf_imin2(int, int);
#define VK_RMATH(f) ::Rf_##f
#endif
void Rf_revsort(double *, int *, int);
double pt(double, double, int, int);  // libRmath in both builds
}

namespace vk::rmath {
inline double digamma(double x) { return VK_RMATH(digamma)(x); }
inline double lgammafn(double x) { return VK_RMATH(lgammafn)(x); }
inline double dnorm(double x, double mu, double sd, int give_log) {
  return VK_RMATH(dnorm4)(x, mu, sd, give_log);
}
inline double pnorm(double x, double mu, double sd, int lower, int give_log) {
  return VK_RMATH(pnorm5)(x, mu, sd, lower, give_log);
}
inline double pt(double x, double df, int lower, int give_log) {
  return ::pt(x, df, lower, give_log);
}
inline double fmin2(double a, double b) { return VK_RMATH(fmin2)(a, b); }
inline double fmax2(double a, double b) { return VK_RMATH(fmax2)(a, b); }
inline int imin2(int a, int b) { return VK_RMATH(imin2)(a, b); }
inline void revsort(double *a, int *ib, int n) { ::Rf_revsort(a, ib, n); }
}  // namespace vk::rmath

#undef VK_RMATH
#endif
