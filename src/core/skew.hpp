// skew.hpp -- what the skew-normal and skew-t densities share: the
// factorisation of a component and, per block of observations, the two
// quantities every skew density starts from.
//
// Per component: the upper triangle of Sigma_k is copied into a working
// matrix S and factorised (inverse3_), only to learn which variables need
// repair; those are repaired in S (row and column cleared, kRepairVar on
// the diagonal), Omega_k = S + delta delta^T is formed and factorised, and
// u = Fo delta (Fo the inverse factor of Omega_k, by dgemv 'N') is kept.
// Per observation, r = x_i - mu_k:
//   d_i = |Fo r|^2          (squared distance under Omega_k)
//   e_i = u' (Fo r)         (the skewness projection)
// both in the order of the reference ddot, so bit for bit the
// per-observation BLAS sequence dcopy, daxpy, dgemv 'N', ddot.
#ifndef VELKORA_CORE_SKEW_HPP
#define VELKORA_CORE_SKEW_HPP

#include "frame.hpp"
#include "inverse.hpp"
#include "kernels.hpp"

namespace vk::skew {

// Variance given to a repaired variable of the working S: the
// single-precision 1e-4 widened to double, not the double 1e-4.
constexpr double kRepairVar = 9.999999747378752e-05;

// Scratch of the factorisations and projections, sized by p alone (plus
// one observation block), in one heap allocation: the working S and Omega,
// the inverse factors Fs (of S) and Fo (of Omega), u, the copy of delta,
// the repaired variables (0-based), the factorisations' work storage, the
// block scratch and d, e of a block.  Obtained once per density call and
// reused from component to component.
struct Scratch {
  explicit Scratch(idx p);
  Arena mem;
  double *S, *Om, *Fs, *Fo, *u, *dk;
  int *rep;
  InverseScratch inv;
  kern::MahalScratch ms;
  double *d, *e;
};

// The factorisations of component k (sig its p x p scale matrix, del its
// skewness vector): 0, 11 (Sigma_k cannot be factorised) or 22 (Omega_k
// cannot); on success *det_omega = det Omega_k and s holds S, Fs, Fo, u.
int factorise(int p, const double *sig, const double *del, Scratch &s,
              double *det_omega);

// d and e of observations i0 .. i0 + nb - 1 (nb <= kern::kBlock) into s.d,
// s.e; the deviations and Fo r stay in s.ms.
inline void project(idx n, idx p, const double *x, idx i0, idx nb,
                    const double *mu, Scratch &s) {
  kern::transform_block(n, p, x, i0, nb, mu, s.Fo, s.ms);
  kern::sumsq_block(p, nb, s.ms.w, s.d);
  kern::dot_block(p, nb, s.u, s.ms.w, s.e);
}

}  // namespace vk::skew

#endif
