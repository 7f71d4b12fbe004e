// mstepmst_ -- skew-t M-step: scale matrices from the entry locations and
// skewness vectors, the structure step, then new locations and skewness
// vectors, both from the entry values.  Degrees of freedom are left alone
// (the drivers update them after it).
#include "dof.hpp"
#include "structure.hpp"
#include "kernels_skew.hpp"
#include "skewt.hpp"
#include "velkora_skewt.h"

namespace vk::skewt {

namespace {
// Upper ends of the degrees-of-freedom search: unlabelled and labelled fits.
constexpr double kDofUpper = 200.0;
constexpr double kDofUpperLabelled = 50.0;
}  // namespace

void Family::mstep_parameters(const State &s, int covtype) {
  const idx nn = ext(s.n), pp = ext(s.p), gg = ext(s.g);
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  // The sums of all components are formed in one pass over the data each.
  kern::SkewScratch ks;
  const kern::Which live{s.sumtau, kern::Which::kNotBelow2};

  kern::scatter_g<kern::SkewTSums>(nn, pp, gg, s.x, s.mu, s.delta, s.tau, s.eweight,
                                   s.eweightu, s.eweightu2, live, s.sigma, ks);
  finish_scale(s, covtype);
  // The sums land in mu and delta once all of them are formed.
  kern::location_g<kern::SkewTSums>(nn, pp, gg, s.x, s.mu, s.delta, s.tau, s.eweight,
                                    s.eweightu, live, s.mu, s.delta, ks);
  finish_locations(s);
}

void Family::finish_scale(const State &s, int covtype) {
  const kern::Which live{s.sumtau, kern::Which::kNotBelow2};
  kern::divide_scatter(ext(s.p), ext(s.g), live, s.sigma, s.sumtau);
  structure(covtype).apply(s.sigma, s.sumtau, s.n, s.p, s.g);
}

void Family::finish_locations(const State &s) {
  const kern::Which live{s.sumtau, kern::Which::kNotBelow2};
  kern::divide_location(ext(s.p), ext(s.g), live, s.mu, s.sumeweight, s.delta,
                        s.sumeweightu2);
}

// msum, dsum, the scatter: the M-step's own sums at the entry values.
void Family::shard_msums(const State &s, double *m) {
  const idx n = ext(s.n), p = ext(s.p), g = ext(s.g);
  double *msum = m, *dsum = msum + p * g, *scat = dsum + p * g;
  kern::SkewScratch ks;
  kern::scatter_g<kern::SkewTSums>(n, p, g, s.x, s.mu, s.delta, s.tau, s.eweight, s.eweightu,
                                   s.eweightu2, kern::Which{}, scat, ks);
  kern::location_g<kern::SkewTSums>(n, p, g, s.x, s.mu, s.delta, s.tau, s.eweight,
                                    s.eweightu, kern::Which{}, msum, dsum, ks);
}

void Family::shard_finish(int n, int p, int g, int covtype, const double *sums,
                          const Params &a) {
  const idx pp = ext(p), gg = ext(g);
  double *es = const_cast<double *>(sums) + 1;
  const double *msum = es + 4 * gg, *dsum = msum + pp * gg, *scat = dsum + pp * gg;
  for (idx k = 0; k < gg; ++k) a.pro[k] = proportion(es[k], n);
  for (idx e = 0; e < pp * pp * gg; ++e) a.sigma[e] = scat[e];
  for (idx e = 0; e < pp * gg; ++e) {
    a.mu[e] = msum[e];
    a.delta[e] = dsum[e];
  }
  const State s{nullptr, n, p, g, a.pro, a.mu, a.sigma, nullptr, es, nullptr, a.dof, a.delta,
                nullptr, nullptr, nullptr, nullptr, es + gg, es + 2 * gg, es + 3 * gg};
  finish_scale(s, covtype);
  finish_locations(s);
  getdof(n, g, s.sumtau, s.dofconst, s.dof, kDofUpper);
}

void Family::mstep(const State &s, int covtype, Fitting fit) {
  mstep_parameters(s, covtype);
  getdof(s.n, s.g, s.sumtau, s.dofconst, s.dof,
         fit == Fitting::unlabelled ? kDofUpper : kDofUpperLabelled);
}

}  // namespace vk::skewt

extern "C" VK_API void mstepmst_(double *x, int *n, int *p, int *g,
                                 int *covtype, double *tau, double *eweight,
                                 double *eweightu, double *eweightu2,
                                 double *sumtau, double *sumeweight,
                                 double *sumeweightu2, double *mu,
                                 double *sigma, double *delta) {
  vk::entry(false, [&] {
    vk::skewt::Family::mstep_parameters(
        {x, *n, *p, *g, nullptr, mu, sigma, tau, sumtau, nullptr, nullptr, delta,
         eweight, nullptr, eweightu, eweightu2, sumeweight, sumeweightu2,
         nullptr},
        *covtype);
  });
}
