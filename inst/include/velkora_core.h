/*
 * velkora_core.h -- numerical core: calling frame, factorisation and repair of
 * scale matrices, posterior probabilities and partitions, scale-matrix
 * structures, special-function wrappers, degrees-of-freedom update.
 *
 * Calling frame shared by every routine of the library:
 *   - arguments are passed by address and by position; scalars are one-element
 *     arrays; matrices are column-major; counts are 32-bit signed integers;
 *   - a routine writes only the arrays named as its outputs;
 *   - failures are status codes written through an int* argument (README,
 *     "Status codes"); nothing is raised, printed or kept between calls.
 *   - bad counts (n, p or g zero or negative) are not reported: the EM
 *     drivers, the starts from a partition and the front ends then clear
 *     their status (the labelled-data drivers also their log-likelihood)
 *     and write nothing else; an E-step or prediction routine with g not
 *     positive writes status 0 (and the log-likelihood an E-step clears at
 *     entry) and nothing else.
 *
 * Scratch memory: when the scratch a routine needs cannot be obtained, the
 * routine writes VELKORA_ENOMEM to its status argument (routines without one
 * leave their outputs as they came in) and returns; every layer above passes
 * VELKORA_ENOMEM on unchanged instead of mapping it to its own code.
 */
#ifndef VELKORA_CORE_H
#define VELKORA_CORE_H

#if defined(VELKORA_BUILDING)
#define VK_API __attribute__((visibility("default")))
#else
#define VK_API
#endif

/* Status code for scratch memory that could not be obtained. */
#define VELKORA_ENOMEM 99

#ifdef __cplusplus
extern "C" {
#endif

/* ---- factorisation and inversion (core/inverse) ---- */

/*
 * inverse3_ -- Cholesky factorisation S = U^T U of a scale matrix, repaired
 * when needed, and the inverse of its lower factor:
 *   linv = (U^T)^{-1},  |linv v|^2 = v^T S^{-1} v,  sdet = det S = (prod U_jj)^2.
 * Repair: when dpotrf fails or the smallest absolute variance is below 1e-4,
 * coordinates are given up one at a time (SingularityHandler, variance 1e-4)
 * until the factorisation succeeds.  p = 1: a variance below 1e-6 becomes
 * 1e-6 (linv = 1000, counted in nrep); otherwise linv = 1/sqrt(a).
 *   1 smat     (in)  double[p*p]  matrix; only the upper triangle is read
 *   2 linv     (out) double[p*p]  lower triangular, zero above the diagonal
 *   3 sdet     (out) double[1]    determinant of the repaired matrix
 *   4 p        (in)  int[1]       order (p <= 0: sdet = 1, nothing else)
 *   5 cholinfo (out) int[1]       LAPACK status of the last factorisation:
 *                                 0 success, k > 0 minor k not positive
 *                                 definite; VELKORA_ENOMEM when scratch
 *                                 could not be obtained (other outputs then
 *                                 untouched)
 *   6 nrep     (out) int[1]       number of repaired coordinates
 *   7 replist  (out) int[p]       their 0-based indices, in repair order
 * linv and sdet are meaningful only when cholinfo is 0.
 */
VK_API void inverse3_(double *smat, double *linv, double *sdet, int *p,
                      int *cholinfo, int *nrep, int *replist);

/*
 * inverse4_ -- as inverse3_, without determinant or status: the whole of smat
 * is read and repaired coordinates get variance 1 before the final
 * factorisation.  p = 1: linv = 1000 (nrep = 1) below 1e-6, else 1/sqrt(a).
 *   1 smat (in) double[p*p]   2 linv (out) double[p*p]   3 p (in) int[1]
 *   4 nrep (out) int[1]       5 replist (out) int[p], 0-based
 * Scratch failure: nothing written.
 */
VK_API void inverse4_(double *smat, double *linv, int *p, int *nrep,
                      int *replist);

/*
 * SingularityHandler -- repair of a matrix that failed to factorise.  Ranks
 * the coordinates by the diagonal a factorisation attempt left in wmat
 * (myrevsort_), copies smat into wmat and, smallest key first, clears row
 * and column c and sets wmat(c,c) = repvalue, refactorising a copy in fac
 * each time; stops when that succeeds and the next candidate's variance is
 * at least repvalue (or after all p coordinates).
 *   1 smat (in) double[p*p]      2 wmat (in/out) double[p*p]: diagonal read,
 *   then the repaired copy       3 fac (out) double[p*p] last attempt
 *   4 p (in) int[1]              5 nrep (out) int[1]
 *   6 replist (out) int[p]       7 repvalue (in, BY VALUE) double
 * Not callable through .C.  Scratch failure: nothing written.
 */
VK_API void SingularityHandler(double *smat, double *wmat, double *fac,
                               int *p, int *nrep, int *replist,
                               double repvalue);

/*
 * absrng_ -- dmin, dmax = smallest and largest |a_jj| of an n x n matrix.
 *   1 smat (in) double[n*n]  2 n (in) int[1]  3 dmin (out)  4 dmax (out)
 * n <= 0: nothing written.
 */
VK_API void absrng_(double *smat, int *n, double *dmin, double *dmax);

/*
 * myrevsort_ -- sorts vals into non-increasing order, applying the same
 * exchanges to idx: for last = n..2, for j = 1..last-1, exchange j and last
 * when vals(last) > vals(j).  Equal values are never exchanged.
 *   1 vals (in/out) double[n]  2 idx (in/out) int[n]  3 n (in) int[1]
 */
VK_API void myrevsort_(double *vals, int *idx, int *n);

/*
 * oldmyrevsort_ -- R's descending sort Rf_revsort(vals, idx, n).
 *   1 vals (in/out) double[n]  2 idx (in/out) int[n]  3 n (in) int[1]
 */
VK_API void oldmyrevsort_(double *vals, int *idx, int *n);

/* ---- posterior probabilities and partitions (core/tau) ---- */

/*
 * gettau_ -- posterior probabilities and log-likelihood, row by row:
 *   b_k = log pro_k + logden_ik (0 when pro_k <= 0), m = nonzeromax(b),
 *   tau_ik = exp(b_k - m) / s, s = sum_{pro_k > 0} exp(b_k - m),
 *   loglik = sum_i (log s_i + m_i).
 *   1 tau    (in/out) double[n*g]  log-densities in, probabilities out
 *   2 pro    (in)     double[g]    proportions; pro_k <= 0 excludes k
 *   3 loglik (out)    double[1]
 *   4 n (in) int[1]   5 g (in) int[1]
 *   6 error  (out)    int[1]
 *        0  success
 *        6  row i has no non-zero term: rows < i converted, row i and later
 *           still log-densities, loglik over rows < i
 *        7  row i has s < 1: rows < i converted, row i still log-densities,
 *           loglik includes row i
 *        VELKORA_ENOMEM  scratch could not be obtained (nothing written)
 */
VK_API void gettau_(double *tau, double *pro, double *loglik, int *n, int *g,
                    int *error);

/*
 * gettau2_ -- as gettau_, except that a row with no non-zero term is written
 * as zeros (loglik unchanged, not a failure) and, when g > 1, a row whose
 * largest probability is below 0.8 is set to zero.  error: 0, 7 or
 * VELKORA_ENOMEM.  Same six arguments as gettau_.
 */
VK_API void gettau2_(double *tau, double *pro, double *loglik, int *n, int *g,
                     int *error);

/*
 * nonzeromax_ -- vmax = largest entry v with |v| > 0, or 0 when there is none
 * (NaN skipped, -Inf counts).
 *   1 vals (in) double[nv]  2 nv (in) int[1]  3 vmax (out) double[1]
 */
VK_API void nonzeromax_(double *vals, int *nv, double *vmax);

/*
 * tau2clust_ -- clust_i = argmax_k tau_ik, a tie going to the LAST component.
 *   1 tau (in) double[n*g]  2 n (in)  3 g (in)  4 clust (out) int[n], 1..g
 * g <= 0: nothing written.
 */
VK_API void tau2clust_(double *tau, int *n, int *g, int *clust);

/*
 * tau2clust2_ -- as tau2clust_ with a tie going to the FIRST component, and
 * clust_i = 0 when g > 1 and max_k tau_ik < 0.8.  Same arguments.
 */
VK_API void tau2clust2_(double *tau, int *n, int *g, int *clust);

/* ---- scale-matrix structures (core/getcov) ---- */

/*
 * getcov_ -- imposes structure covtype on the unrestricted estimates, in
 * place.  Pooled P_ab = (sum_{k=1..g} w_k Sigma_k(a,b)) / n, k in order
 * from 0, a <= b:
 *   1: Sigma_k = P for every k         2: Sigma_k = diag(P) for every k
 *   3: unchanged                        4: off-diagonals of each Sigma_k = 0
 *   5: Sigma_k = (trace Sigma_k / p) I  other codes: unchanged (bit for bit)
 * Components emptied by the M-step (zero matrix) take part in pooling and
 * receive the shared matrix.  Needs no scratch; cannot fail.
 *   1 sigma   (in/out) double[p*p*g]  both triangles filled in and out
 *   2 sumtau  (in)     double[g]      pooling weights w_k
 *   3 n (in) int[1] divisor  4 p (in) int[1]  5 g (in) int[1]
 *   6 covtype (in) int[1]
 * p < 1 or g < 1: nothing written.
 */
VK_API void getcov_(double *sigma, double *sumtau, int *n, int *p, int *g,
                    int *covtype);

/* ---- special-function wrappers (core/special) ---- */

/*
 * Special functions, each argument a pointer to one double (read only), the
 * result returned BY VALUE.  Not callable through .C.
 *   mygammln_(x)     log |Gamma(x)|                  Rf_lgammafn(x)
 *   mydigamma_(x)    psi(x)                          Rf_digamma(x)
 *   mydnorm_(x)      phi(x), standard normal density  Rf_dnorm4(x, 0, 1, 0)
 *   mvphin_(x)       Phi(x), lower tail              Rf_pnorm5(x, 0, 1, 1, 0)
 *   mvphit_(x, df)   Student t cdf, lower tail       Rf_pt(x, df, 1, 0), df
 *                    used unrounded; for df > 1e300 the normal limit
 *                    Rf_pnorm5(x, 0, 1, 1, 0), for df < 0.4 NaN
 *   dnbypn_(x)       phi(x)/Phi(x) for x > -37; 37.0 for x <= -37 and NaN
 * Arguments outside a domain give what R's function gives (e.g. NaN).
 */
VK_API double mygammln_(double *x);
VK_API double mydigamma_(double *x);
VK_API double mydnorm_(double *x);
VK_API double mvphin_(double *x);
VK_API double mvphit_(double *x, double *df);
VK_API double dnbypn_(double *x);

/* ---- degrees-of-freedom update and zero finder (core/dof) ---- */

/*
 * getdof_ -- new degrees of freedom: for k = 1..g, the root in
 * [2.0001, upper] of
 *   F_k(nu) = a_k (log(nu/2) - psi(nu/2) + 1) + b_k,
 *   a_k = sumtau_k / n, b_k = dofconst_k / n,
 * by Brent's method (Zeroin_ with Tequ, tol 0.001, maxit 30).
 *   1 n        (in)  int[1]     divisor of both coefficients
 *   2 g        (in)  int[1]     components (g <= 0: nothing written)
 *   3 sumtau   (in)  double[g]  weights; sumtau_k < 2 (or NaN): dof_k = 4.0,
 *                               the equation is not evaluated
 *   4 dofconst (in)  double[g]  constant term of each equation
 *   5 dof      (out) double[g]
 *   6 upper    (in)  double[1]  upper end and fallback: dof_k = upper when
 *                               the search was exhausted with a final bracket
 *                               wider than 1e-4, or the root is not above
 *                               2.0001.  Callers: 200 (mstepmvt_, emmst_),
 *                               50 (emmstda_).
 * No status; cannot fail.
 */
VK_API void getdof_(int *n, int *g, double *sumtau, double *dofconst,
                    double *dof, double *upper);

/*
 * Tequ -- F(nu) = rec[0] * (log(nu*0.5) - psi(nu*0.5) + 1) + rec[1], in this
 * order of operations; info points to the two doubles rec.  nu BY VALUE;
 * not callable through .C.
 */
VK_API double Tequ(double nu, void *info);

/*
 * R_zeroin2 -- Brent's zero finder on [lower, upper] given
 * flower = fn(lower), fupper = fn(upper).  Not callable through .C.
 *   1 lower, 2 upper, 3 flower, 4 fupper  (in, BY VALUE) double
 *   5 fn    (in)     double fn(double x, void *info)
 *   6 info  (in)     handed to every call of fn
 *   7 tol   (in/out) in: absolute tolerance t
 *   8 maxit (in/out) in: limit M, at most M + 1 passes
 * Reports (result; *tol; *maxit):
 *   flower == 0            lower; 0; 0   (fn not called)
 *   else fupper == 0       upper; 0; 0   (fn not called)
 *   converged              best approximation b; |c - b|; calls of fn made
 *   passes exhausted       last approximation b; |c - b|; -1
 * This library's own calls never go through this public name (R's library
 * exports one too): Zeroin_ and getdof_ reach the same finder internally.
 */
VK_API double R_zeroin2(double lower, double upper, double flower,
                        double fupper, double (*fn)(double x, void *info),
                        void *info, double *tol, int *maxit);

/*
 * Zeroin_ -- R_zeroin2 by address: reads *lower, *upper, *flower, *fupper
 * (left unchanged), runs the finder with fn, info, tol, maxit as above,
 * stores the result in *root and returns it.  Not callable through .C.
 */
VK_API double Zeroin_(double *lower, double *upper, double *flower,
                      double *fupper, double (*fn)(double x, void *info),
                      double *info, double *tol, int *maxit, double *root);

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_CORE_H */
