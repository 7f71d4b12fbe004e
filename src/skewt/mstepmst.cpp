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
  double *mu = s.mu, *sigma = s.sigma, *delta = s.delta;
  const double *sumtau = s.sumtau;
  // Fixed scratch on the stack: the sums cannot fail for want of memory.
  // The sums of all components are formed in one pass over the data each.
  kern::SkewScratch ks;
  const kern::Which live{sumtau, kern::Which::kNotBelow2};

  kern::scatter_g<kern::SkewTSums>(nn, pp, gg, s.x, mu, delta, s.tau, s.eweight,
                                   s.eweightu, s.eweightu2, live, sigma, ks);
  kern::divide_scatter(pp, gg, live, sigma, sumtau);

  structure(covtype).apply(sigma, sumtau, s.n, s.p, s.g);

  // The sums land in mu and delta once all of them are formed.
  kern::location_g<kern::SkewTSums>(nn, pp, gg, s.x, mu, delta, s.tau, s.eweight,
                                    s.eweightu, live, mu, delta, ks);
  kern::divide_location(pp, gg, live, mu, s.sumeweight, delta, s.sumeweightu2);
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
