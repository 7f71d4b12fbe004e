// blas_ref.hpp -- the reference BLAS routines the library's kernels must
// reproduce, written out loop for loop in the reference BLAS order, one
// observation at a time: dcopy, daxpy, dgemv 'N' (square, alpha 1, beta 0,
// accumulated column by column) and ddot (one running sum from the first
// element).  core_kernels_test checks them once against the linked BLAS.
#ifndef VELKORA_TEST_BLAS_REF_HPP
#define VELKORA_TEST_BLAS_REF_HPP

#include <cstddef>

namespace blasref {

inline void copy(int n, const double *x, int incx, double *y) {
  for (int i = 0; i < n; ++i) y[i] = x[static_cast<std::ptrdiff_t>(i) * incx];
}

inline void axpy(int n, double a, const double *x, double *y) {
  for (int i = 0; i < n; ++i) y[i] = y[i] + a * x[i];
}

// y = A x, A m x m with leading dimension m.
inline void gemv(int m, const double *a, const double *x, double *y) {
  for (int i = 0; i < m; ++i) y[i] = 0.0;
  for (int j = 0; j < m; ++j) {
    const double t = 1.0 * x[j];
    for (int i = 0; i < m; ++i) y[i] = y[i] + t * a[i + j * m];
  }
}

inline double dot(int n, const double *x, const double *y) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s = s + x[i] * y[i];
  return s;
}

}  // namespace blasref

#endif
