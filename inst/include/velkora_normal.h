/*
 * velkora_normal.h -- normal mixtures: density, E-step, M-step, EM driver, labelled-data fit.
 * Calling frame and status codes: velkora_core.h and the README.
 *
 * Common to every routine below: all arguments by address; matrices
 * column-major; n, p, g the numbers of observations, variables and
 * components.  When n, p or g is zero or negative the routine writes nothing
 * but its status (0) where it has one (and, for estepmvnda_ and emmvnda_,
 * loglik = 0 and, with n <= 0, the zero counts and proportions of
 * estepmvnda_).  Status VELKORA_ENOMEM (99): scratch memory could not be
 * obtained; it is passed on unchanged by every layer.
 */
#ifndef VELKORA_NORMAL_H
#define VELKORA_NORMAL_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * denmvn_ -- normal log-densities
 *   logden(i,k) = -( (x_i-mu_k)' S_k^-1 (x_i-mu_k) * 0.5
 *                    + (p*1.8378770664093456 + log det S_k) * 0.5 ),
 *   S_k the upper triangle of sigma(.,.,k), repaired by inverse3_ when it is
 *   not positive definite or has a variance below 1e-4.
 *
 *   1 x      (in)  double[n*p]    data, row i = observation i
 *   2 n      (in)  int            observations
 *   3 p      (in)  int            variables
 *   4 g      (in)  int            components
 *   5 mu     (in)  double[p*g]    locations
 *   6 sigma  (in)  double[p*p*g]  scale matrices, upper triangles read
 *   7 logden (out) double[n*g]    log-densities
 *   8 error  (out) int            written only on failure:
 *                                 5  factorisation of S_k failed after repair
 *                                    (columns 1..k-1 written, k..g untouched)
 *                                 99 no scratch (logden untouched)
 *                                 success leaves error as it came in.
 */
VK_API void denmvn_(double *x, int *n, int *p, int *g, double *mu,
                    double *sigma, double *logden, int *error);

/*
 * estepmvn_ -- normal E-step
 *   tau(i,k) = pro_k f_k(x_i) / sum_l pro_l f_l(x_i) (pro_k > 0 only),
 *   loglik = sum_i log sum_k pro_k f_k(x_i), sumtau_k = sum_i tau(i,k),
 *   new pro_k = sumtau_k / n, or 0 when sumtau_k < 2.0.
 *
 *   1 x      (in)     double[n*p]
 *   2 n      (in)     int
 *   3 p      (in)     int
 *   4 g      (in)     int
 *   5 pro    (in/out) double[g]      proportions used, then the new ones
 *   6 mu     (in)     double[p*g]
 *   7 sigma  (in)     double[p*p*g]
 *   8 tau    (out)    double[n*g]    posterior probabilities
 *   9 sumtau (out)    double[g]      column sums of tau
 *  10 loglik (out)    double         log-likelihood under the input parameters
 *  11 error  (out)    int  0 success
 *                          2 the density failed (tau partly log-densities;
 *                            pro, sumtau, loglik not written)
 *                          3 the posterior step failed (tau, loglik partly
 *                            written; pro, sumtau not written)
 *                          99 no scratch (nothing else written)
 */
VK_API void estepmvn_(double *x, int *n, int *p, int *g, double *pro,
                      double *mu, double *sigma, double *tau, double *sumtau,
                      double *loglik, int *error);

/*
 * mstepmvn_ -- normal M-step
 *   mu_k = sum_i x_i tau(i,k) / sumtau_k,
 *   S_k = sum_i ((x_i-mu_k)(x_i-mu_k)') tau(i,k) / sumtau_k (both triangles);
 *   mu_k = 0 and S_k = 0 when sumtau_k < 2.0; then getcov_ imposes covtype
 *   with weights sumtau and divisor n.  sumtau is used as given.
 *
 *   1 x       (in)  double[n*p]
 *   2 n       (in)  int
 *   3 p       (in)  int
 *   4 g       (in)  int
 *   5 covtype (in)  int            structure 1..5
 *   6 tau     (in)  double[n*g]    posterior probabilities
 *   7 sumtau  (in)  double[g]      column sums of tau
 *   8 mu      (out) double[p*g]
 *   9 sigma   (out) double[p*p*g]
 *   No status; needs no scratch.
 */
VK_API void mstepmvn_(double *x, int *n, int *p, int *g, int *covtype,
                      double *tau, double *sumtau, double *mu, double *sigma);

/*
 * emmvn_ -- EM fit of a normal mixture from starting parameters
 *   Iteration i: estepmvn_, lktrace(i) = loglik, mstepmvn_; stops at
 *   i = itmax (status 1) or, for 20 <= i < itmax, when
 *   |eps*l(i-10)| > |l(i-10)-l(i)| and |eps*l(i-1)| > |l(i-1)-l(i)|
 *   (status 0).  mu, sigma are those of the last M-step; pro, tau, sumtau,
 *   loglik and the trace those of the last E-step.
 *
 *   1 x       (in)     double[n*p]
 *   2 n       (in)     int
 *   3 p       (in)     int
 *   4 g       (in)     int
 *   5 covtype (in)     int
 *   6 pro     (in/out) double[g]
 *   7 mu      (in/out) double[p*g]
 *   8 sigma   (in/out) double[p*p*g]
 *   9 tau     (out)    double[n*g]
 *  10 sumtau  (out)    double[g]
 *  11 loglik  (out)    double
 *  12 lktrace (out)    double[itmax]  zeroed, then one entry per iteration
 *  13 error   (out)    int  0 converged, or itmax <= 0 (nothing done)
 *                           1 iteration limit reached
 *                           12, 13 the E-step failed with 2, 3 (parameters
 *                              of the previous M-step)
 *                           99 no scratch (as an E-step failure)
 *  14 itmax   (in)     int
 *  15 epsilon (in)     double  relative tolerance (0: never converges)
 */
VK_API void emmvn_(double *x, int *n, int *p, int *g, int *covtype,
                   double *pro, double *mu, double *sigma, double *tau,
                   double *sumtau, double *loglik, double *lktrace, int *error,
                   int *itmax, double *epsilon);

/*
 * estepmvnda_ -- labelled normal E-step
 *   loglik = the mixture log-likelihood under pro, mu, sigma on entry;
 *   then tau(i,k) = 1 if clust_i = k else 0, sumtau_k = the count of label
 *   k, pro_k = count / n (0 when the count is below 2).  A label outside
 *   1..g puts the observation in no component (its density still counts).
 *
 *   1 x      (in)     double[n*p]
 *   2 n      (in)     int
 *   3 p      (in)     int
 *   4 g      (in)     int
 *   5 pro    (in/out) double[g]
 *   6 mu     (in)     double[p*g]
 *   7 sigma  (in)     double[p*p*g]
 *   8 tau    (out)    double[n*g]    membership indicators
 *   9 sumtau (out)    double[g]      label counts
 *  10 loglik (out)    double
 *  11 clust  (in)     int[n]         labels
 *  12 error  (out)    int  0, 2 (density failed: loglik 0), 3 (posterior
 *                          step failed), 99; pro and sumtau untouched on
 *                          failure
 */
VK_API void estepmvnda_(double *x, int *n, int *p, int *g, double *pro,
                        double *mu, double *sigma, double *tau, double *sumtau,
                        double *loglik, int *clust, int *error);

/*
 * scaestepmvn_ -- classification sums
 *   locsum(j,k) = sum_i x_ij tau(i,k),
 *   scatsum(r,c,k) = sum_i ((x_ir-mu_rk)(x_ic-mu_ck)) tau(i,k), both
 *   triangles; no division, no threshold.
 *
 *   1 x       (in)  double[n*p]
 *   2 n       (in)  int
 *   3 p       (in)  int
 *   4 g       (in)  int
 *   5 tau     (in)  double[n*g]    weights
 *   6 mu      (in)  double[p*g]    locations
 *   7 locsum  (out) double[p*g]
 *   8 scatsum (out) double[p*p*g]
 *   No status; needs no scratch.
 */
VK_API void scaestepmvn_(double *x, int *n, int *p, int *g, double *tau,
                         double *mu, double *locsum, double *scatsum);

/*
 * emmvnda_ -- normal fit from labelled data
 *   initmvn_ on the label partition with 10 iterations, then for
 *   j = 1..itmax: estepmvnda_, lktrace(j) = loglik, mstepmvn_; status 1 at
 *   j = itmax; for j > 10 the loop ends when |l(j-10)|*eps > |l(j-10)-l(j)|
 *   and |l(j-1)|*eps > |l(j-1)-l(j)|.  Then scaestepmvn_ at the last tau and
 *   mu.  With itmax <= 0 no iteration runs: trace and loglik stay as the
 *   start-up left them and the sums use the start-up tau.
 *
 *   1 x       (in)  double[n*p]
 *   2 n       (in)  int
 *   3 p       (in)  int
 *   4 g       (in)  int
 *   5 covtype (in)  int
 *   6 pro     (out) double[g]
 *   7 mu      (out) double[p*g]
 *   8 sigma   (out) double[p*p*g]
 *   9 tau     (out) double[n*g]
 *  10 sumtau  (out) double[g]
 *  11 locsum  (out) double[p*g]
 *  12 spare   (--)  double         accepted, not read
 *  13 scatsum (out) double[p*p*g]
 *  14 loglik  (out) double
 *  15 lktrace (out) double[itmax]
 *  16 clust   (in)  int[n]         labels
 *  17 itmax   (in)  int
 *  18 epsilon (in)  double
 *  19 error   (out) int  0 converged before itmax, or itmax <= 0
 *                        1 itmax iterations ran (even if the last converged)
 *                        2, 3 a labelled E-step failed (sums not computed)
 *                        6, 7 the start-up failed with 2, 3 (sums not
 *                             computed)
 *                        99 no scratch
 */
VK_API void emmvnda_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *tau,
                     double *sumtau, double *locsum, double *spare,
                     double *scatsum, double *loglik, double *lktrace,
                     int *clust, int *itmax, double *epsilon, int *error);

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_NORMAL_H */
