// inverse.hpp -- internal entry points of the scale-matrix factorisation and
// repair, for the density routines of every family.
//
// These are the routines behind inverse3_, inverse4_, SingularityHandler,
// absrng_ and myrevsort_, with the same arithmetic, but they take their
// scratch from the caller: a density routine allocates one InverseScratch per
// call and reuses it for every component, so no allocation happens per
// component.  They never allocate when the scratch is large enough for p;
// otherwise InverseScratch::reserve grows it and may throw std::bad_alloc
// (the exported routine's guard turns that into VELKORA_ENOMEM).
//
// Stable interface: other subsystems rely on these signatures.
#ifndef VELKORA_INVERSE_HPP
#define VELKORA_INVERSE_HPP

#include "frame.hpp"

namespace vk {

// Work storage of one factorisation of a p x p matrix: the matrix W (p*p),
// and the ranking keys and indices of the repair (p each); its own, or
// parts of an Arena the caller owns.
struct InverseScratch {
  double *w = nullptr;
  double *keys = nullptr;
  int *order = nullptr;
  idx cap = 0;

  InverseScratch() = default;
  explicit InverseScratch(idx p) { reserve(p); }
  // Storage for order p taken from an arena (parts(p) bytes).
  InverseScratch(Arena &a, idx p)
      : w(a.take<double>(p * p)), keys(a.take<double>(p)), order(a.take<int>(p)),
        cap(p) {}
  static std::size_t parts(idx p) {
    return Arena::add(Arena::add(Arena::part<double>(p * p), Arena::part<double>(p)),
                      Arena::part<int>(p));
  }
  // Make room for order p (no-op when already large enough).
  void reserve(idx p) {
    if (p <= cap) return;
    own_w_.reset(p * p);
    own_keys_.reset(p);
    own_order_.reset(p);
    w = own_w_.data();
    keys = own_keys_.data();
    order = own_order_.data();
    cap = p;
  }

 private:
  Buffer<double> own_w_, own_keys_;
  Buffer<int> own_order_;
};

// Smallest and largest absolute diagonal entry of the n x n matrix a
// (Rf_fmin2/Rf_fmax2 in order j = 1..n).  n <= 0: outputs left unchanged.
void absrng(const double *a, int n, double *dmin, double *dmax);

// Sort vals (n) into non-increasing order by the fixed exchange sequence,
// applying the same exchanges to ix; ties are never exchanged.
void myrevsort(double *vals, int *ix, int n);

// Repair of smat (p x p) by clearing the worst coordinates one at a time, as
// SingularityHandler; keys (p doubles) and order (p ints) are scratch.
void singularity_handler(const double *smat, double *wmat, double *fac, int p,
                         int *nrep, int *replist, double repvalue,
                         double *keys, int *order);

// inverse3_ with caller scratch (grown to p if needed).  Outputs:
//   linv (p x p) = (U^T)^{-1}, U the upper Cholesky factor of the repaired
//   matrix, zero above the diagonal; *sdet = (prod U_jj)^2; *cholinfo =
//   status of the last dpotrf; *nrep, replist (p) = repaired coordinates,
//   0-based.  Reads only the upper triangle of smat.  p <= 0: *sdet = 1,
//   *cholinfo = *nrep = 0, nothing else written.
void inverse3(const double *smat, double *linv, double *sdet, int p,
              int *cholinfo, int *nrep, int *replist, InverseScratch &s);

// inverse4_ with caller scratch: repaired coordinates get variance 1, no
// determinant, no status.  Reads the whole of smat.
void inverse4(const double *smat, double *linv, int p, int *nrep,
              int *replist, InverseScratch &s);

}  // namespace vk

#endif
