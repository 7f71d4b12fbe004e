// normal.hpp -- internal C++ interface of the normal family, for the drivers
// of this directory and for any other routine that runs normal steps
// (start-up from a partition, the two-group fit) without going through the
// exported wrappers.
//
// The functions take counts by value and assume n, p, g >= 1 (the exported
// wrappers check); they return status codes instead of writing `error`, and
// they take their scratch from a work object the caller allocates once, so
// that an EM loop does no allocation per iteration.  The only exception they
// can throw is std::bad_alloc from a work object's constructor.
#ifndef VELKORA_NORMAL_NORMAL_HPP
#define VELKORA_NORMAL_NORMAL_HPP

#include "frame.hpp"
#include "inverse.hpp"
#include "kernels.hpp"

namespace vk::normal {

// log(2 pi) as the normal density writes it: one unit in the last place above
// the double nearest to log(2 pi).
constexpr double kLog2Pi = 1.8378770664093456;

// Scratch of density(): the copy of a scale matrix, the inverse factors and
// normalising terms of up to g components (density() takes its own when a
// call has more components), the repaired-coordinate list and the block
// scratch of the Mahalanobis kernel.
struct DensityWork {
  Buffer<double> smat, linv, ck;
  Buffer<int> rep;
  InverseScratch inv;
  kern::MahalScratch ms;
  idx gcap;
  explicit DensityWork(idx p, idx g = 1)
      : smat(p * p), linv(p * p * (g > 1 ? g : 1)), ck(g > 1 ? g : 1), rep(p),
        inv(p), ms(p), gcap(g > 1 ? g : 1) {}
};

// logden(i, k) = -((x_i - mu_k)' S_k^-1 (x_i - mu_k) * 0.5 + c_k),
// c_k = (p * kLog2Pi + log det S_k) * 0.5, S_k the upper triangle of
// sigma(., ., k) as factorised (and repaired if need be) by inverse3_.
// Returns 0, or 5 when the factorisation of component k failed (columns
// before k written, the rest untouched).
int density(int n, int p, int g, const double *x, const double *mu,
            const double *sigma, double *logden, DensityWork &w);

// Normal E-step: densities into tau, posteriors and loglik (gettau_), then
// sumtau_k = sum_i tau_ik and pro_k = sumtau_k / n (0 when sumtau_k < 2).
// Returns 0, 2 (density failed), 3 (posterior failed) or VELKORA_ENOMEM.
int estep(int n, int p, int g, const double *x, double *pro, const double *mu,
          const double *sigma, double *tau, double *sumtau, double *loglik,
          DensityWork &w);

// Normal M-step: weighted locations and scatter matrices, components with
// sumtau_k < 2 set to zero, then getcov_ imposes covtype.  Its scratch is
// a fixed buffer on the stack; it cannot fail.
void mstep(int n, int p, int g, int covtype, const double *x,
           const double *tau, const double *sumtau, double *mu, double *sigma);

// Labelled E-step: loglik = 0, densities and posteriors as estep() (for the
// mixture log-likelihood), then tau the indicators of clust, sumtau the
// label counts, pro = count / n (0 when the count is below 2).
// Returns 0, 2, 3 or VELKORA_ENOMEM.
int estep_labelled(int n, int p, int g, const double *x, double *pro,
                   const double *mu, const double *sigma, double *tau,
                   double *sumtau, double *loglik, const int *clust,
                   DensityWork &w);

// Classification sums: locsum(j, k) = sum_i x_ij tau_ik and
// scatsum(r, c, k) = sum_i ((x_ir - mu_rk)(x_ic - mu_ck)) tau_ik, both
// triangles.  Fixed scratch on the stack; it cannot fail.
void class_sums(int n, int p, int g, const double *x, const double *tau,
                const double *mu, double *locsum, double *scatsum);

}  // namespace vk::normal

#endif
