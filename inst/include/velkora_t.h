/*
 * velkora_t.h -- t mixtures: density and weights, E-step, M-step, EM driver, labelled-data fit.
 * Calling frame and status codes: velkora_core.h and the README.
 *
 * Notation: x_i is row i of x (n x p), mu_k column k of mu (p x g), Sigma_k
 * slice k of sigma (p x p x g), nu_k = dof(k), tau_ik the posterior
 * probability (or membership indicator), and
 *   mahal_ik = (x_i - mu_k)' Sigma_k^{-1} (x_i - mu_k),
 *   u_ik     = (p + nu_k) / (mahal_ik + nu_k)            (the t weight).
 * Sigma_k is the matrix after the repair of singular matrices done by
 * inverse3_ (velkora_core.h); only its upper triangle is read.
 */
#ifndef VELKORA_T_H
#define VELKORA_T_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * denmvt -- log-densities of a t mixture's components.
 *   Purpose: logden(i,k) = c_k - ((p + nu_k)/2) log(1 + mahal_ik/nu_k),
 *     c_k = lgamma((p + nu_k)/2) - (p/2)(log nu_k + log pi) - lgamma(nu_k/2)
 *           - (1/2) log det Sigma_k.
 *   1 x      (in)  double n x p   data
 *   2 n      (in)  int            observations
 *   3 p      (in)  int            variables
 *   4 g      (in)  int            components
 *   5 mu     (in)  double p x g   locations
 *   6 sigma  (in)  double p x p x g  scale matrices (upper triangles read)
 *   7 dof    (in)  double g       degrees of freedom
 *   8 logden (out) double n x g   log-densities
 *   9 error  (out) int            written only on failure:
 *     5  the factorisation of Sigma_k failed even after repair; columns
 *        1..k-1 of logden are written, k..g untouched;
 *     99 scratch memory could not be obtained.
 */
VK_API void denmvt(double *x, int *n, int *p, int *g, double *mu, double *sigma,
                   double *dof, double *logden, int *error);

/*
 * denmvt2_ -- log-densities and t weights of a t mixture's components.
 *   Purpose: logden as denmvt, operation for operation; tweight(i,k) = u_ik.
 *   1-8      as denmvt
 *   9 tweight (out) double n x g  t weights
 *   10 error  (out) int           as denmvt (columns k..g of tweight are
 *                                 also untouched after status 5)
 */
VK_API void denmvt2_(double *x, int *n, int *p, int *g, double *mu,
                     double *sigma, double *dof, double *logden,
                     double *tweight, int *error);

/*
 * estepmvt_ -- E-step of a t mixture.
 *   Purpose: tau = posterior probabilities under (pro, mu, sigma, dof);
 *     sumtau_k = sum_i tau_ik, sumtauw_k = sum_i tau_ik u_ik,
 *     dofconst_k = sum_i (log u_ik - u_ik) tau_ik
 *                  - (log h_k - digamma(h_k)) sumtau_k,  h_k = (p + nu_k)/2,
 *     pro_k = sumtau_k / n, or 0 when sumtau_k < 2 (dropped component).
 *   1 x        (in)     double n x p
 *   2 n        (in)     int
 *   3 p        (in)     int
 *   4 g        (in)     int
 *   5 pro      (in/out) double g      proportions in, new proportions out
 *   6 mu       (in)     double p x g
 *   7 sigma    (in)     double p x p x g
 *   8 dof      (in)     double g
 *   9 tau      (out)    double n x g  posterior probabilities
 *   10 tweight (out)    double n x g  t weights u_ik
 *   11 sumtau  (out)    double g
 *   12 sumtauw (out)    double g
 *   13 dofconst (out)   double g
 *   14 loglik  (out)    double        log-likelihood under the input parameters
 *   15 error   (out)    int
 *     0 success; 2 the density failed; 3 the posterior computation failed
 *     (pro and the sums are then not written); 99 no scratch memory.
 */
VK_API void estepmvt_(double *x, int *n, int *p, int *g, double *pro,
                      double *mu, double *sigma, double *dof, double *tau,
                      double *tweight, double *sumtau, double *sumtauw,
                      double *dofconst, double *loglik, int *error);

/*
 * mstepmvt_ -- M-step of a t mixture.
 *   Purpose: mu_k = sum_i x_i tau_ik u_ik / sumtauw_k,
 *     Sigma_k = sum_i (x_i - mu_k)(x_i - mu_k)' tau_ik u_ik / sumtau_k
 *     (both triangles); a component with sumtau_k < 2 gets mu_k = 0 and
 *     Sigma_k = 0. Then dof from getdof_ (upper end 200) and, unless
 *     covtype = 3, the structure imposed by getcov_ (weights sumtau).
 *   1 x        (in)  double n x p
 *   2 n        (in)  int
 *   3 p        (in)  int
 *   4 g        (in)  int
 *   5 covtype  (in)  int           scale-matrix structure 1..5
 *   6 tau      (in)  double n x g
 *   7 tweight  (in)  double n x g
 *   8 sumtau   (in)  double g
 *   9 sumtauw  (in)  double g
 *   10 dofconst (in) double g
 *   11 mu      (out) double p x g
 *   12 sigma   (out) double p x p x g
 *   13 dof     (out) double g
 *   No status.
 */
VK_API void mstepmvt_(double *x, int *n, int *p, int *g, int *covtype,
                      double *tau, double *tweight, double *sumtau,
                      double *sumtauw, double *dofconst, double *mu,
                      double *sigma, double *dof);

/*
 * emmvt_ -- EM fit of a t mixture from starting parameters.
 *   Purpose: alternate estepmvt_ and mstepmvt_; lktrace(i) = loglik of the
 *     E-step of iteration i. After the M-step of iteration i (20 <= i <
 *     itmax) stop when |eps l(i-10)| > |l(i-10) - l(i)| and
 *     |eps l(i-1)| > |l(i-1) - l(i)|.
 *   1 x        (in)     double n x p
 *   2 n        (in)     int
 *   3 p        (in)     int
 *   4 g        (in)     int
 *   5 covtype  (in)     int
 *   6 pro      (in/out) double g
 *   7 mu       (in/out) double p x g
 *   8 sigma    (in/out) double p x p x g
 *   9 dof      (in/out) double g
 *   10 tau     (out)    double n x g   (10-15: outputs of the last E-step)
 *   11 tweight (out)    double n x g
 *   12 sumtau  (out)    double g
 *   13 sumtauw (out)    double g
 *   14 dofconst (out)   double g
 *   15 loglik  (out)    double
 *   16 lktrace (out)    double itmax   zeroed first; entries after the last
 *                                      iteration stay 0
 *   17 error   (out)    int
 *   18 itmax   (in)     int            iteration limit (<= 0: nothing done)
 *   19 epsilon (in)     double         relative tolerance
 *   Status: 0 converged (or itmax <= 0); 1 iteration limit reached;
 *     12, 13 the E-step failed with 2, 3; 99 no scratch memory.
 */
VK_API void emmvt_(double *x, int *n, int *p, int *g, int *covtype,
                   double *pro, double *mu, double *sigma, double *dof,
                   double *tau, double *tweight, double *sumtau,
                   double *sumtauw, double *dofconst, double *loglik,
                   double *lktrace, int *error, int *itmax, double *epsilon);

/*
 * estepmvtda_ -- labelled E-step of a t mixture.
 *   Purpose: loglik = mixture log-likelihood under (pro, mu, sigma, dof);
 *     then tau_ik = 1 if clust_i = k else 0, and sumtau, sumtauw, dofconst
 *     as in estepmvt_ with these indicators; pro_k = sumtau_k / n, or 0
 *     when sumtau_k < 2 (all sums and pro are 0 when n <= 0).
 *   1-8        as estepmvt_
 *   9 tau      (out) double n x g  membership indicators
 *   10 tweight (out) double n x g  t weights
 *   11 sumtau  (out) double g      label counts
 *   12 sumtauw (out) double g
 *   13 dofconst (out) double g
 *   14 loglik  (out) double
 *   15 clust   (in)  int n         labels; outside 1..g: no component
 *   16 error   (out) int           0, 2, 3 as estepmvt_; 99 no scratch
 */
VK_API void estepmvtda_(double *x, int *n, int *p, int *g, double *pro,
                        double *mu, double *sigma, double *dof, double *tau,
                        double *tweight, double *sumtau, double *sumtauw,
                        double *dofconst, double *loglik, int *clust,
                        int *error);

/*
 * scaestepmvt_ -- unnormalised per-component sums of a t fit.
 *   Purpose: locsum(j,k) = sum_i x_ij tau_ik u_ik,
 *     scatsum(r,c,k) = sum_i (x_ir - mu_rk)(x_ic - mu_ck) tau_ik u_ik.
 *   1 x       (in)  double n x p
 *   2 n       (in)  int
 *   3 p       (in)  int
 *   4 g       (in)  int
 *   5 tau     (in)  double n x g
 *   6 tweight (in)  double n x g
 *   7 mu      (in)  double p x g
 *   8 locsum  (out) double p x g
 *   9 scatsum (out) double p x p x g  symmetric
 *   No status.
 */
VK_API void scaestepmvt_(double *x, int *n, int *p, int *g, double *tau,
                         double *tweight, double *mu, double *locsum,
                         double *scatsum);

/*
 * emmvtda_ -- fit of t components to labelled observations.
 *   Purpose: start from the labels (initmvt_, 20 iterations), then iterate
 *     estepmvtda_ and mstepmvt_; after iteration j > min(itmax, 20) stop
 *     when |l(j-10)| eps > |l(j-10) - l(j)| and |l(j-1)| eps > |l(j-1) - l(j)|;
 *     finally scaestepmvt_ at the fit.
 *   1 x        (in)  double n x p
 *   2 n        (in)  int
 *   3 p        (in)  int
 *   4 g        (in)  int
 *   5 covtype  (in)  int
 *   6 pro      (out) double g
 *   7 mu       (out) double p x g
 *   8 sigma    (out) double p x p x g
 *   9 dof      (out) double g
 *   10 tau     (out) double n x g   indicators (after at least one iteration)
 *   11 tweight (out) double n x g
 *   12 sumtau  (out) double g
 *   13 sumtauw (out) double g
 *   14 dofconst (out) double g
 *   15 locsum  (out) double p x g
 *   16 spare   (-)   double         not read
 *   17 scatsum (out) double p x p x g
 *   18 loglik  (out) double         0 when itmax <= 0
 *   19 lktrace (out) double itmax   untouched when itmax <= 0
 *   20 clust   (in)  int n          labels
 *   21 itmax   (in)  int
 *   22 epsilon (in)  double
 *   23 error   (out) int
 *   Status: 0 converged before itmax, or itmax <= 0; 1 itmax iterations ran
 *     (also when the last one converged); 2, 3 a labelled E-step failed;
 *     6, 7 the start-up failed with 2, 3; sums not computed after a
 *     failure; 99 no scratch memory.
 */
VK_API void emmvtda_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *dof,
                     double *tau, double *tweight, double *sumtau,
                     double *sumtauw, double *dofconst, double *locsum,
                     double *spare, double *scatsum, double *loglik,
                     double *lktrace, int *clust, int *itmax, double *epsilon,
                     int *error);

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_T_H */
