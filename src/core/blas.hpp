// blas.hpp -- the BLAS and LAPACK routines Velkora calls, with the reference
// (Fortran) calling convention: every argument by address, character options
// as one-letter strings whose hidden lengths are passed explicitly.
#ifndef VELKORA_BLAS_HPP
#define VELKORA_BLAS_HPP

#include <cstddef>

extern "C" {
void dcopy_(const int *n, const double *x, const int *incx, double *y,
            const int *incy);
void daxpy_(const int *n, const double *a, const double *x, const int *incx,
            double *y, const int *incy);
double ddot_(const int *n, const double *x, const int *incx, const double *y,
             const int *incy);
void dscal_(const int *n, const double *a, double *x, const int *incx);
void dgemv_(const char *trans, const int *m, const int *n, const double *alpha,
            const double *a, const int *lda, const double *x, const int *incx,
            const double *beta, double *y, const int *incy, std::size_t);
void dtrsv_(const char *uplo, const char *trans, const char *diag, const int *n,
            const double *a, const int *lda, double *x, const int *incx,
            std::size_t, std::size_t, std::size_t);
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda,
             int *info, std::size_t);
void dpotri_(const char *uplo, const int *n, double *a, const int *lda,
             int *info, std::size_t);
}

namespace vk::blas {
inline void copy(int n, const double *x, int incx, double *y, int incy) {
  dcopy_(&n, x, &incx, y, &incy);
}
inline void axpy(int n, double a, const double *x, int incx, double *y,
                 int incy) {
  daxpy_(&n, &a, x, &incx, y, &incy);
}
inline double dot(int n, const double *x, int incx, const double *y,
                  int incy) {
  return ddot_(&n, x, &incx, y, &incy);
}
inline void scal(int n, double a, double *x, int incx) {
  dscal_(&n, &a, x, &incx);
}
// The level-2 and LAPACK wrappers return at once for an order <= 0: the
// reference routines reject a leading dimension below max(1, order) through
// xerbla, which ends the process (or, inside R, unwinds through C++ frames).
// For an order of 0 their own quick return leaves the outputs unchanged, and
// so do these wrappers.

// y := alpha*A*x + beta*y, A m-by-n (transpose code 'N').
inline void gemv_n(int m, int n, double alpha, const double *a, int lda,
                   const double *x, int incx, double beta, double *y,
                   int incy) {
  if (m <= 0 || n <= 0) return;
  dgemv_("N", &m, &n, &alpha, a, &lda, x, &incx, &beta, y, &incy, 1);
}
// Solve U^T y = b in place, U upper triangular with non-unit diagonal.
inline void trsv_utn(int n, const double *a, int lda, double *x, int incx) {
  if (n <= 0) return;
  dtrsv_("U", "T", "N", &n, a, &lda, x, &incx, 1, 1, 1);
}
// Cholesky factorisation A = U^T U of the upper triangle; returns info.
inline int potrf_u(int n, double *a, int lda) {
  int info = 0;
  if (n <= 0) return info;
  dpotrf_("U", &n, a, &lda, &info, 1);
  return info;
}
// The upper triangle of (U^T U)^-1 from the factor U in the upper triangle
// of a (R's chol2inv); returns info.
inline int potri_u(int n, double *a, int lda) {
  int info = 0;
  if (n <= 0) return info;
  dpotri_("U", &n, a, &lda, &info, 1);
  return info;
}
}  // namespace vk::blas

#endif
