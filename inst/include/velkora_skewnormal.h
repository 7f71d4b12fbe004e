/*
 * velkora_skewnormal.h -- skew-normal mixtures: density and latent moments, E-step, M-step, driver, labelled-data fit, prediction, sample-skewness start.
 * Calling frame and status codes: velkora_core.h and the README.
 *
 * Component k has location mu_k (column k of mu, p x g), scale matrix
 * Sigma_k (slice k of sigma, p x p x g) and skewness vector delta_k (column k
 * of delta, p x g).  An observation is x = mu_k + delta_k w + e with w a
 * standard normal truncated to w > 0 and e ~ N(0, Sigma_k), so that with
 * Omega_k = Sigma_k + delta_k delta_k^T
 *   f_k(x) = 2 phi_p(x; mu_k, Omega_k) Phi(a),
 *   a = delta_k^T Omega_k^{-1} (x - mu_k) / sqrt(1 - delta_k^T Omega_k^{-1} delta_k).
 * Arrays are column-major; n x g arrays hold column k for component k.
 *
 * Scratch memory comes from the heap, once per call; when it cannot be
 * obtained the routine writes VELKORA_ENOMEM (99) to its status argument.
 */
#ifndef VELKORA_SKEWNORMAL_H
#define VELKORA_SKEWNORMAL_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- density and latent moments (skewnormal/denmsn) ---- */

/*
 * denmsn_ -- skew-normal component log-densities.
 *   logden(i,k) = log 2 - (p/2) log 2pi - (1/2) log det Omega_k
 *                 - (1/2) (x_i - mu_k)^T Omega_k^{-1} (x_i - mu_k) + log Phi(max(a_ik, -10)),
 *   with log 2pi taken as 1.837877066409345.  Before Omega_k is formed, every
 *   variable that the factorisation of Sigma_k had to repair has its row and
 *   column of Sigma_k cleared and its variance set to 9.999999747378752e-05.
 *   Only the upper triangles of the sigma slices are read.
 * Arguments
 *   1 x       (in)  double n x p   data, row i observation i
 *   2 n       (in)  int            observations (row stride of x)
 *   3 p       (in)  int            variables
 *   4 g       (in)  int            components
 *   5 mu      (in)  double p x g   locations
 *   6 sigma   (in)  double p x p x g  scale matrices (upper triangles read)
 *   7 delta   (in)  double p x g   skewness vectors
 *   8 logden  (out) double n x g   log-densities
 *   9 error   (out) int            status
 * Status
 *   0  success (written at entry)
 *   11 the scale matrix of some component k could not be factorised;
 *   22 Omega_k could not be factorised.  For 11 and 22, columns 1..k-1 of the
 *      outputs are complete and columns k..g untouched.
 *   99 scratch memory could not be obtained; outputs untouched.
 */
VK_API void denmsn_(double *x, int *n, int *p, int *g, double *mu,
                    double *sigma, double *delta, double *logden, int *error);

/*
 * denmsn2_ -- skew-normal log-densities and the conditional moments of the
 *   latent w given x_i and component k.  Given x_i, w is N(o, 1 - q)
 *   truncated to w > 0, o = delta_k^T Omega_k^{-1} (x_i - mu_k),
 *   q = delta_k^T Omega_k^{-1} delta_k, t = sqrt(1 - q), a = max(o/t, -10),
 *   R = phi(a)/Phi(a) (capped at 37 for a <= -37 or NaN):
 *     ew(i,k)  = o + R t,
 *     ew2(i,k) = (o^2 + (1 - q)) + o (R t).
 * Arguments 1-8 as denmsn_, then
 *   9  ew    (out) double n x g   first moments of w
 *   10 ew2   (out) double n x g   second moments of w
 *   11 error (out) int            status as for denmsn_
 */
VK_API void denmsn2_(double *x, int *n, int *p, int *g, double *mu,
                     double *sigma, double *delta, double *logden, double *ew,
                     double *ew2, int *error);

/* ---- E-step, M-step and EM driver (skewnormal/estepmsn, mstepmsn, emmsn) ---- */

/*
 * estepmsn_ -- skew-normal E-step: log-densities and latent moments
 *   (denmsn2_), posterior probabilities and log-likelihood (gettau_), then
 *   sumtau_k = sum_i tau_ik, sumew2_k = sum_i tau_ik ew2_ik and
 *   pro_k = sumtau_k / n when sumtau_k >= 2, else 0 (NaN included).
 * Arguments
 *   1 x       (in)     double n x p
 *   2 n       (in)     int
 *   3 p       (in)     int
 *   4 g       (in)     int
 *   5 pro     (in/out) double g      proportions used, then the new ones
 *   6 mu      (in)     double p x g
 *   7 sigma   (in)     double p x p x g
 *   8 delta   (in)     double p x g
 *   9 tau     (out)    double n x g  posterior probabilities
 *   10 ew     (out)    double n x g  first latent moments
 *   11 ew2    (out)    double n x g  second latent moments
 *   12 sumtau (out)    double g      column sums of tau
 *   13 sumew2 (out)    double g      sum_i tau_ik ew2_ik
 *   14 loglik (out)    double        log-likelihood under the input parameters
 *   15 error  (out)    int           status
 * Status
 *   0 success; 2 the density step failed (tau, ew, ew2 written for the
 *   components before the failing one, loglik 0); 3 the posterior step failed;
 *   on 2 and 3 pro, sumtau and sumew2 are untouched; 99 scratch failure.
 */
VK_API void estepmsn_(double *x, int *n, int *p, int *g, double *pro,
                      double *mu, double *sigma, double *delta, double *tau,
                      double *ew, double *ew2, double *sumtau, double *sumew2,
                      double *loglik, int *error);

/*
 * mstepmsn_ -- skew-normal M-step.  With the entry mu and delta:
 *   mu_jk    = sum_i (x_ij - ew_ik delta_jk) tau_ik / sumtau_k,
 *   delta_jk = sum_i ((x_ij - mu_jk) ew_ik) tau_ik / sumew2_k,
 *   both set to 0 when sumtau_k < 2 (a NaN sumtau_k updates); then, with the
 *   new mu_k and delta_k,
 *   Sigma_k = sum_i tau_ik [ (x_i-mu_k)(x_i-mu_k)^T - ew_ik delta_k (x_i-mu_k)^T
 *             - ew_ik (x_i-mu_k) delta_k^T + ew2_ik delta_k delta_k^T ] / sumtau_k
 *   when sumtau_k > 2, otherwise 0; finally getcov_ imposes covtype.
 * Arguments
 *   1 x (in) double n x p; 2 n (in); 3 p (in); 4 g (in)
 *   5 covtype (in)   int            structure 1..5
 *   6 tau     (in)   double n x g
 *   7 ew      (in)   double n x g
 *   8 ew2     (in)   double n x g
 *   9 sumtau  (in)   double g
 *   10 sumew2 (in)   double g
 *   11 mu     (in/out) double p x g
 *   12 sigma  (out)  double p x p x g  both triangles (not read)
 *   13 delta  (in/out) double p x g
 * No status, no scratch.
 */
VK_API void mstepmsn_(double *x, int *n, int *p, int *g, int *covtype,
                      double *tau, double *ew, double *ew2, double *sumtau,
                      double *sumew2, double *mu, double *sigma, double *delta);

/*
 * emmsn_ -- EM fit of a skew-normal mixture from starting parameters:
 *   iteration i runs estepmsn_, records lktrace(i) = loglik, runs mstepmsn_;
 *   stops with status 1 at i = itmax, or with 0 once 20 <= i < itmax and
 *   |eps l(i-10)| > |l(i-10) - l(i)| and |eps l(i-1)| > |l(i-1) - l(i)|.
 * Arguments
 *   1 x (in); 2 n (in); 3 p (in); 4 g (in); 5 covtype (in)
 *   6 pro    (in/out) double g
 *   7 mu     (in/out) double p x g
 *   8 sigma  (in/out) double p x p x g
 *   9 delta  (in/out) double p x g
 *   10 tau   (out) double n x g;  11 ew (out) n x g;  12 ew2 (out) n x g
 *   13 sumtau (out) g;  14 sumew2 (out) g
 *   15 loglik (out) double         log-likelihood of the last E-step
 *   16 lktrace (out) double itmax  log-likelihood per iteration, rest 0
 *   17 error  (out) int
 *   18 itmax  (in)  int            iteration limit (<= 0: nothing done)
 *   19 epsilon (in) double         relative tolerance
 * Status
 *   0 converged (or itmax <= 0); 1 iteration limit; 12, 13 an E-step failed
 *   with 2 or 3 (parameters of the previous M-step); 99 scratch failure.
 */
VK_API void emmsn_(double *x, int *n, int *p, int *g, int *covtype,
                   double *pro, double *mu, double *sigma, double *delta,
                   double *tau, double *ew, double *ew2, double *sumtau,
                   double *sumew2, double *loglik, double *lktrace, int *error,
                   int *itmax, double *epsilon);

/* ---- labelled-data fit and prediction (skewnormal/emmsnda, predmixdamsn) ---- */

/*
 * estepmsnda_ -- labelled skew-normal E-step: the mixture log-likelihood
 *   under the entry parameters (denmsn2_, gettau_), then tau_ik = 1 if
 *   clust_i = k else 0, sumtau_k = label count, sumew2_k = sum_i tau_ik ew2_ik,
 *   pro_k = sumtau_k / n, or 0 when sumtau_k < 2.
 * Arguments 1-14 as estepmsn_, then
 *   15 clust (in)  int n   labels; outside 1..g: in no component
 *   16 error (out) int     0, 2, 3 as estepmsn_; 99 scratch failure
 */
VK_API void estepmsnda_(double *x, int *n, int *p, int *g, double *pro,
                        double *mu, double *sigma, double *delta, double *tau,
                        double *ew, double *ew2, double *sumtau,
                        double *sumew2, double *loglik, int *clust,
                        int *error);

/*
 * scaestepmsn_ -- unnormalised skew-normal sums at the given weights:
 *   locsum(j,k)  = sum_i (x_ij - delta_jk ew_ik) tau_ik,
 *   skewsum(j,k) = sum_i ((x_ij - mu_jk) ew_ik) tau_ik,
 *   scatsum(j,j',k) = sum_i [t1 - t2 - t3 + t4], each term added on its own:
 *     t1 = ((x_ij - mu_jk)(x_ij' - mu_j'k)) tau_ik,
 *     t2 = ((delta_jk ew_ik)(x_ij' - mu_j'k)) tau_ik,
 *     t3 = ((ew_ik delta_j'k)(x_ij - mu_jk)) tau_ik,
 *     t4 = (ew2_ik (delta_jk delta_j'k)) tau_ik;  both triangles written.
 * Arguments
 *   1 x (in) n x p; 2 n; 3 p; 4 g
 *   5 tau (in) n x g; 6 ew (in) n x g; 7 ew2 (in) n x g
 *   8 mu (in) p x g; 9 delta (in) p x g
 *   10 locsum (out) p x g; 11 skewsum (out) p x g; 12 scatsum (out) p x p x g
 * No status, no scratch.
 */
VK_API void scaestepmsn_(double *x, int *n, int *p, int *g, double *tau,
                         double *ew, double *ew2, double *mu, double *delta,
                         double *locsum, double *skewsum, double *scatsum);

/*
 * emmsnda_ -- skew-normal fit from labelled data: starting values from the
 *   labels with 20 iterations of the unlabelled EM (initmsn_), then up to
 *   itmax iterations of estepmsnda_ and mstepmsn_, then scaestepmsn_.  The
 *   convergence test (|l(j-10)| eps > |l(j-10) - l(j)| and
 *   |l(j-1)| eps > |l(j-1) - l(j)|) runs for j > min(itmax, 20).
 * Arguments
 *   1 x (in); 2 n; 3 p; 4 g; 5 covtype (in)
 *   6 pro (out) g; 7 mu (out) p x g; 8 sigma (out) p x p x g; 9 delta (out) p x g
 *   10 tau (out) n x g; 11 ew (out) n x g; 12 ew2 (out) n x g
 *   13 sumtau (out) g; 14 sumew2 (out) g
 *   15 locsum (out) p x g; 16 skewsum (out) p x g; 17 scatsum (out) p x p x g
 *   18 loglik (out) double;  19 lktrace (out) double itmax (untouched if itmax <= 0)
 *   20 clust (in) int n;  21 itmax (in) int;  22 epsilon (in) double
 *   23 error (out) int
 * Status
 *   0 converged before itmax, or itmax <= 0; 1 itmax iterations run (also
 *   when the last converged); 2, 3 a labelled E-step failed (sums not
 *   computed); 4 the starting-value iterations failed, whatever their code;
 *   99 scratch failure.
 */
VK_API void emmsnda_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *delta,
                     double *tau, double *ew, double *ew2, double *sumtau,
                     double *sumew2, double *locsum, double *skewsum,
                     double *scatsum, double *loglik, double *lktrace,
                     int *clust, int *itmax, double *epsilon, int *error);

/*
 * predmixdamsn_ -- posterior probabilities of new observations under a
 *   skew-normal mixture: denmsn_, then gettau_ with the given proportions.
 * Arguments
 *   1 x (in) n x p; 2 n; 3 p; 4 g
 *   5 pro (in) g; 6 mu (in) p x g; 7 sigma (in) p x p x g; 8 delta (in) p x g
 *   9 tau (out) double n x g  posterior probabilities
 *   10 error (out) int
 * Status
 *   0 success; 22 the density step failed (tau: earlier columns hold
 *   log-densities); 23 the posterior step failed; 99 scratch failure.
 */
VK_API void predmixdamsn_(double *x, int *n, int *p, int *g, double *pro,
                          double *mu, double *sigma, double *delta,
                          double *tau, int *error);

/* ---- sample-skewness starting vectors (skewnormal/skew) ---- */

/*
 * skew_ -- starting skewness vectors from a weighted partition:
 *   s_jk = (sum_i ((x_ij - mu_jk) tau_ik)^3 / sumtau_k) / sigma_jj,k,
 *   delta_jk = 0 if |s_jk| <= 0.1, +5 if s_jk > 0.1, else -5 (NaN: -5);
 *   delta_k = 0 unless sumtau_k > 2.  Every element of delta is written.
 * Arguments
 *   1 x (in) n x p; 2 n; 3 p; 4 g
 *   5 tau (in) double n x g   weights (membership indicators)
 *   6 sumtau (in) double g
 *   7 mu (in) double p x g
 *   8 sigma (in) double p x p x g   diagonals read
 *   9 delta (out) double p x g
 * No status, no scratch.
 */
VK_API void skew_(double *x, int *n, int *p, int *g, double *tau,
                  double *sumtau, double *mu, double *sigma, double *delta);

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_SKEWNORMAL_H */
