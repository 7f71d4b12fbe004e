/*
 * velkora_skewt.h -- skew-t mixtures: density, latent moments, E-step, M-step, driver, labelled-data fit, prediction.
 * Calling frame and status codes: velkora_core.h and the README.
 *
 * Component k has location mu_k (column k of mu), scale matrix Sigma_k (slice
 * k of sigma, upper triangle read by the density routines), skewness vector
 * delta_k (column k of delta) and degrees of freedom nu_k (dof(k)); with
 * Omega_k = Sigma_k + delta_k delta_k^T its density is
 *   f_k(x) = 2 t_p(x; mu_k, Omega_k, nu_k) T(A(x); nu_k + p),
 * t_p the p-variate t density and T the univariate t distribution function.
 * Latent structure: x | u, w ~ N(mu + delta u, Sigma / w),
 * u | w ~ N+(0, 1/w), w ~ Gamma(nu/2, nu/2).
 *
 * Scratch comes from the heap; when it cannot be obtained the routine writes
 * VELKORA_ENOMEM (99) to its status argument and returns.  Routines without a
 * status argument (mstepmst_, scaestepmst_) need no scratch of their own.
 */
#ifndef VELKORA_SKEWT_H
#define VELKORA_SKEWT_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * denmst_ -- skew-t component log-densities.
 *
 * Purpose: logden(i,k) = log f_k(x_i)
 *   = log(2 T(A; p+nu)) - ((p+nu)/2) log(1 + d/nu) + c_k, where r = x_i - mu_k,
 *   d = r^T Omega^-1 r, e = delta^T Omega^-1 r, a = delta^T Sigma^-1 delta,
 *   A = e sqrt((a+1)(p+nu)/(nu+d)), c_k = lgamma((p+nu)/2)
 *   - (p/2)(log nu + log pi) - lgamma(nu/2) - (1/2) log det Omega.
 *   A scale matrix repaired by the factorisation (inverse3_) enters with its
 *   repaired variables' rows and columns zeroed and variance
 *   9.999999747378752e-05 before delta delta^T is added.  An underflowing T
 *   is not guarded: -Inf (or NaN for nu <= 0) is stored as it falls out.
 *
 * Arguments
 *   1 x      (in)  double n x p, observations, column-major.
 *   2 n      (in)  int, number of observations.
 *   3 p      (in)  int, number of variables.
 *   4 g      (in)  int, number of components.
 *   5 mu     (in)  double p x g, locations.
 *   6 sigma  (in)  double p x p x g, scale matrices; upper triangles read.
 *   7 dof    (in)  double g, degrees of freedom.
 *   8 delta  (in)  double p x g, skewness vectors.
 *   9 logden (out) double n x g, log-densities.
 *  10 error  (out) int, status.
 *
 * Status
 *   0  success, all of logden written.
 *  11  Sigma_k could not be factorised: columns 1..k-1 written, rest untouched.
 *  22  Omega_k could not be factorised: as for 11.
 *  99  scratch could not be obtained; logden untouched.
 */
VK_API void denmst_(double *x, int *n, int *p, int *g, double *mu,
                    double *sigma, double *dof, double *delta, double *logden,
                    int *error);

/*
 * denmst2_ -- skew-t log-densities and conditional expectations of the
 * latent weight W and truncated variable U, the working routine of the E-steps.
 *
 * Purpose: with the quantities of denmst_ and y = F_sigma r, s = y^T y,
 *   h = delta^T Sigma^-1 r, q = h/(a+1), lambda = 1/sqrt(a+1),
 *   A2 = A sqrt(2/(p+nu) + 1), T2 = T(A2; p+nu+2),
 *   P = ((d+nu)/(nu+s))^((p+nu)/2),
 *   G1 = exp(lgamma((p+nu+1)/2) - lgamma((p+nu)/2)), kappa = 0.39894228040143,
 *   Z = kappa G1 P / (sqrt((nu+s)/2) T):
 *     eweight   = E[W | x]     = T2 (p+nu)/(d+nu) / T
 *     eweightu  = E[W U | x]   = q eweight + lambda Z
 *     eweightu2 = E[W U^2 | x] = q^2 eweight + lambda^2 + q lambda Z
 *     dofterm   = psi((p+nu)/2) - log((d+nu)/2) - (p+nu)/(d+nu).
 *   The three expectations are 0.0 unless exp(logden(i,k)) > 0; dofterm is
 *   0.0 for every component with dofflag(k) = 3 and computed otherwise.
 *
 * Arguments
 *   1-8        as denmst_ (x, n, p, g, mu, sigma, dof, delta).
 *   9 logden   (out) double n x g, log-densities (as denmst_).
 *  10 eweight  (out) double n x g.
 *  11 dofterm  (out) double n x g.
 *  12 eweightu (out) double n x g.
 *  13 eweightu2(out) double n x g.
 *  14 error    (out) int, status.
 *  15 dofflag  (in)  int g, 3 leaves dofterm of that component at 0.0.
 *
 * Status: 0, 11, 22 as denmst_ (outputs complete for the components before
 *   the failing one, the others untouched); 99 scratch not obtained.
 */
VK_API void denmst2_(double *x, int *n, int *p, int *g, double *mu,
                     double *sigma, double *dof, double *delta, double *logden,
                     double *eweight, double *dofterm, double *eweightu,
                     double *eweightu2, int *error, int *dofflag);

/*
 * denmst3_ -- everything denmst2_ computes, plus elatent = E[U | x], then
 * posterior probabilities and the log-likelihood (gettau_).
 *
 * Purpose: G2 = exp(lgamma((p+nu-1)/2) - lgamma((p+nu)/2)),
 *   elatent = q + lambda kappa G2 P sqrt((nu+s)/2) / T (0.0 unless
 *   exp(logden) > 0); then tau(i,k) = pro_k f_k(x_i) / sum_l pro_l f_l(x_i)
 *   and loglik = sum_i log sum_k pro_k f_k(x_i).
 *
 * Arguments
 *   1-4        x, n, p, g as denmst_.
 *   5 pro      (in)  double g, mixing proportions.
 *   6-9        mu, sigma, dof, delta as denmst_.
 *  10 tau      (out) double n x g, log-densities, then posterior probabilities.
 *  11 eweight, 12 dofterm, 13 eweightu, 14 eweightu2 (out) as denmst2_.
 *  15 elatent  (out) double n x g.
 *  16 loglik   (out) double, log-likelihood.
 *  17 error    (out) int, status.
 *  18 dofflag  (in)  int g, as denmst2_.
 *
 * Status
 *   0      success.
 *  11, 22  a factorisation failed: tau holds the log-densities of the
 *          finished components, loglik untouched, no posterior step.
 *  23      the posterior step failed (either of its codes).
 *  99      scratch not obtained.
 */
VK_API void denmst3_(double *x, int *n, int *p, int *g, double *pro,
                     double *mu, double *sigma, double *dof, double *delta,
                     double *tau, double *eweight, double *dofterm,
                     double *eweightu, double *eweightu2, double *elatent,
                     double *loglik, int *error, int *dofflag);

/*
 * estepmst_ -- skew-t E-step.
 *
 * Purpose: tau = posterior probabilities under the input parameters
 *   (denmst2_, gettau_), then for each component
 *     sumtau_k       = sum_i tau(i,k)
 *     sumeweight_k   = sum_i tau(i,k) eweight(i,k)
 *     sumeweightu2_k = sum_i tau(i,k) eweightu2(i,k)
 *     dofconst_k     = sum_i tau(i,k) dofterm(i,k)
 *   and pro_k = sumtau_k / n, or 0.0 when sumtau_k < 2.0.
 *
 * Arguments
 *   1 x (in) n x p; 2 n, 3 p, 4 g (in) int.
 *   5 pro      (in/out) double g, proportions in; new proportions out.
 *   6 mu, 7 sigma, 8 dof, 9 delta (in) as denmst_.
 *  10 tau      (out) double n x g, posterior probabilities.
 *  11 eweight, 12 dofterm, 13 eweightu, 14 eweightu2 (out) as denmst2_.
 *  15 sumtau, 16 sumeweight, 17 sumeweightu2, 18 dofconst (out) double g.
 *  19 loglik   (out) double, log-likelihood at the input parameters.
 *  20 error    (out) int, status.
 *  21 dofflag  (in)  int g, handed to denmst2_.
 *
 * Status
 *   0  success.
 *   2  the density step failed; tau partly log-densities, loglik 0.0, pro
 *      and the sums untouched.
 *   3  the posterior step failed; pro and the sums untouched.
 *  99  scratch not obtained.
 */
VK_API void estepmst_(double *x, int *n, int *p, int *g, double *pro,
                      double *mu, double *sigma, double *dof, double *delta,
                      double *tau, double *eweight, double *dofterm,
                      double *eweightu, double *eweightu2, double *sumtau,
                      double *sumeweight, double *sumeweightu2,
                      double *dofconst, double *loglik, int *error,
                      int *dofflag);

/*
 * mstepmst_ -- skew-t M-step (degrees of freedom untouched).
 *
 * Purpose, with mu_k, delta_k the values on entry and r_i = x_i - mu_k:
 *   1. Sigma_k = sum_i tau(i,k) (eweight r r^T - eweightu (r delta^T
 *      + delta r^T) + eweightu2 delta delta^T) / sumtau_k, both triangles;
 *   2. the structure of covtype (getcov_, for covtype != 3);
 *   3. mu_k = sum_i tau (eweight x_i - eweightu delta_k) / sumeweight_k,
 *      delta_k = sum_i tau eweightu r_i / sumeweightu2_k.
 *   A component with sumtau_k < 2.0 gets zero Sigma_k (before step 2), mu_k
 *   and delta_k.
 *
 * Arguments
 *   1 x (in) n x p; 2 n, 3 p, 4 g (in) int.
 *   5 covtype  (in)  int, scale-matrix structure 1..5.
 *   6 tau, 7 eweight, 8 eweightu, 9 eweightu2 (in) double n x g.
 *  10 sumtau, 11 sumeweight, 12 sumeweightu2 (in) double g.
 *  13 mu       (in/out) double p x g.
 *  14 sigma    (out)    double p x p x g, input contents not read.
 *  15 delta    (in/out) double p x g.
 *
 * Status: none.
 */
VK_API void mstepmst_(double *x, int *n, int *p, int *g, int *covtype,
                      double *tau, double *eweight, double *eweightu,
                      double *eweightu2, double *sumtau, double *sumeweight,
                      double *sumeweightu2, double *mu, double *sigma,
                      double *delta);

/*
 * emmst_ -- EM fit of a skew-t mixture from given starting parameters.
 *
 * Purpose: for iterations j = 1, 2, ...: estepmst_ (every dofflag 1),
 *   lktrace(j) = loglik, mstepmst_, getdof_ with upper end 200.0; status 1
 *   after iteration itmax; from iteration 20 on (while j < itmax) stop with
 *   status 0 when |eps l(j-10)| > |l(j-10) - l(j)| and
 *   |eps l(j-1)| > |l(j-1) - l(j)|.
 *
 * Arguments
 *   1 x (in) n x p; 2 n, 3 p, 4 g (in) int; 5 covtype (in) int.
 *   6 pro, 7 mu, 8 sigma, 9 dof, 10 delta (in/out) starting, then fitted.
 *  11 tau      (out) double n x g, posterior probabilities of the last E-step.
 *  12 eweight, 13 dofterm, 14 eweightu, 15 eweightu2 (out) double n x g,
 *     16 sumtau, 17 sumeweight, 18 sumeweightu2, 19 dofconst (out) double g:
 *     the last E-step's values.
 *  20 loglik   (out) double, log-likelihood of the last E-step.
 *  21 lktrace  (out) double itmax, log-likelihood per iteration, 0 beyond.
 *  22 error    (out) int, status.
 *  23 itmax    (in)  int, iteration limit.
 *  24 epsilon  (in)  double, relative tolerance.
 *
 * Status
 *   0       converged (or itmax <= 0: nothing done).
 *   1       itmax iterations run; the fit is usable.
 *  12, 13   an E-step failed with 2 or 3; parameters of the last M-step.
 *  99       scratch not obtained.
 */
VK_API void emmst_(double *x, int *n, int *p, int *g, int *covtype,
                   double *pro, double *mu, double *sigma, double *dof,
                   double *delta, double *tau, double *eweight,
                   double *dofterm, double *eweightu, double *eweightu2,
                   double *sumtau, double *sumeweight, double *sumeweightu2,
                   double *dofconst, double *loglik, double *lktrace,
                   int *error, int *itmax, double *epsilon);

/*
 * estepmstda_ -- skew-t E-step for labelled data.
 *
 * Purpose: loglik = log-likelihood of the unlabelled mixture under the input
 *   parameters and proportions (denmst2_, gettau_); then tau(i,k) = 1.0 when
 *   clust(i) = k, else 0.0 (a label outside 1..g gives a zero row), and the
 *   sums of estepmst_ with these indicators; pro_k = sumtau_k / n (the label
 *   frequency), or 0.0 when sumtau_k < 2.0.
 *
 * Arguments
 *   1-19      as estepmst_ (x, n, p, g, pro in/out, mu, sigma, dof, delta,
 *             tau out = indicators, eweight, dofterm, eweightu, eweightu2,
 *             sumtau = label counts, sumeweight, sumeweightu2, dofconst,
 *             loglik).
 *  20 clust   (in)  int n, labels 1..g.
 *  21 error   (out) int, status.
 *  22 dofflag (in)  int g, handed to denmst2_.
 *
 * Status: 0; 2 density step failed (loglik 0.0, pro and sums untouched);
 *   3 posterior step failed (pro and sums untouched); 99 scratch.
 */
VK_API void estepmstda_(double *x, int *n, int *p, int *g, double *pro,
                        double *mu, double *sigma, double *dof, double *delta,
                        double *tau, double *eweight, double *dofterm,
                        double *eweightu, double *eweightu2, double *sumtau,
                        double *sumeweight, double *sumeweightu2,
                        double *dofconst, double *loglik, int *clust,
                        int *error, int *dofflag);

/*
 * scaestepmst_ -- classification sums of a skew-t fit, with r_i = x_i - mu_k:
 *   scatsum(.,.,k) = sum_i tau (eweight r r^T - eweightu (r delta^T
 *                    + delta r^T) + eweightu2 delta delta^T)   (both triangles)
 *   locsum(.,k)    = sum_i tau (eweight x_i - eweightu delta_k)
 *   skewsum(.,k)   = sum_i tau eweightu r_i
 *   the numerators of mstepmst_, neither divided nor thresholded.
 *
 * Arguments
 *   1 x (in) n x p; 2 n, 3 p, 4 g (in) int.
 *   5 tau, 6 eweight, 7 eweightu, 8 eweightu2 (in) double n x g.
 *   9 mu, 10 delta (in) double p x g.
 *  11 locsum (out) double p x g;  12 skewsum (out) double p x g;
 *  13 scatsum (out) double p x p x g.
 *
 * Status: none.
 */
VK_API void scaestepmst_(double *x, int *n, int *p, int *g, double *tau,
                         double *eweight, double *eweightu, double *eweightu2,
                         double *mu, double *delta, double *locsum,
                         double *skewsum, double *scatsum);

/*
 * predmixdamst_ -- posterior probabilities of new observations under a
 * skew-t mixture: tau(i,k) = pro_k f_k(x_i) / sum_l pro_l f_l(x_i)
 * (denmst_, gettau_; the log-likelihood is not returned).
 *
 * Arguments
 *   1 x (in) n x p; 2 n, 3 p, 4 g (in) int.
 *   5 pro (in) double g;  6 mu, 7 sigma, 8 dof, 9 delta (in) as denmst_.
 *  10 tau   (out) double n x g.
 *  11 error (out) int, status.
 *
 * Status: 0; 22 the density step failed (tau columns before the failing
 *   component hold log-densities); 23 the posterior step failed; 99 scratch.
 */
VK_API void predmixdamst_(double *x, int *n, int *p, int *g, double *pro,
                          double *mu, double *sigma, double *dof,
                          double *delta, double *tau, int *error);

/*
 * emmstda_ -- skew-t fit from labelled data.
 *
 * Purpose: start from the labels with initmst_ (20 skew-t EM iterations,
 *   dof 4.0); then for j = 1..itmax: estepmstda_ (every dofflag 1),
 *   lktrace(j) = loglik, mstepmst_, getdof_ with upper end 50.0; status 1
 *   from j = itmax on; after iteration 21 on stop when
 *   |l(j-10)| eps > |l(j-10) - l(j)| and |l(j-1)| eps > |l(j-1) - l(j)|;
 *   then the classification sums (scaestepmst_) of the last E-step's
 *   weights with the fitted mu and delta.
 *
 * Arguments
 *   1 x (in) n x p; 2 n, 3 p, 4 g (in) int; 5 covtype (in) int.
 *   6 pro, 7 mu, 8 sigma, 9 dof, 10 delta (out) fitted parameters.
 *  11 tau      (out) double n x g, label indicators (after an iteration).
 *  12 eweight, 13 dofterm, 14 eweightu, 15 eweightu2 (out) double n x g,
 *     16 sumtau (label counts), 17 sumeweight, 18 sumeweightu2,
 *     19 dofconst (out) double g: the last E-step's values.
 *  20 locsum (out) p x g; 21 skewsum (out) p x g; 22 scatsum (out) p x p x g.
 *  23 loglik   (out) double, log-likelihood of the last E-step.
 *  24 lktrace  (out) double itmax, per iteration (untouched when itmax <= 0).
 *  25 clust    (in)  int n, labels 1..g.
 *  26 itmax    (in)  int, iteration limit.
 *  27 epsilon  (in)  double, relative tolerance.
 *  28 error    (out) int, status.
 *
 * Status
 *   0     converged before the last iteration, or itmax <= 0.
 *   1     itmax iterations run (also when the last one converges).
 *   2, 3  a labelled E-step failed; classification sums not computed.
 *   6, 7  the start-up failed with 2 or 3; sums and trace untouched.
 *  99     scratch not obtained.
 */
VK_API void emmstda_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *dof,
                     double *delta, double *tau, double *eweight,
                     double *dofterm, double *eweightu, double *eweightu2,
                     double *sumtau, double *sumeweight, double *sumeweightu2,
                     double *dofconst, double *locsum, double *skewsum,
                     double *scatsum, double *loglik, double *lktrace,
                     int *clust, int *itmax, double *epsilon, int *error);

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_SKEWT_H */
