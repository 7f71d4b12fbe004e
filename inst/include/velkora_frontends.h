/*
 * velkora_frontends.h -- host entry points: model-fitting front ends, starts from a partition, labelled-data and prediction front ends, density dispatcher, two-group fit with a fixed null component.
 * Calling frame and status codes: velkora_core.h and the README.
 *
 * Family codes (distr): 1 normal, 2 t, 3 skew normal, 4 skew t.
 * Structure codes (covtype): 1 one shared unrestricted matrix, 2 one shared
 * diagonal matrix, 3 unrestricted per component, 4 diagonal per component,
 * 5 multiple of the identity per component.
 *
 * The family work slots work1..work4 (n x g) and wsum1..wsum3 (g) are
 * positional pass-through storage; each family uses them as follows
 * ("-" = not touched):
 *
 *   slot   normal  t         skew normal  skew t
 *   work1  -       tweight   ew           eweight
 *   work2  -       -         ew2          dofterm
 *   work3  -       -         -            eweightu
 *   work4  -       -         -            eweightu2
 *   wsum1  -       sumtauw   sumew2       sumeweight
 *   wsum2  -       -         -            sumeweightu2
 *   wsum3  -       dofconst  -            dofconst
 */
#ifndef VELKORA_FRONTENDS_H
#define VELKORA_FRONTENDS_H

#include "velkora_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- two-group normal fit with a fixed null component ---- */

/*
 * mstepmvn3_ -- normal M-step with unrestricted scale matrices, component 1
 * optionally held:
 *   mu_k    = sum_i tau_ik x_i / sumtau_k,
 *   Sigma_k = sum_i tau_ik (x_i - mu_k)(x_i - mu_k)^T / sumtau_k,
 * both 0 when sumtau_k < 2 (a dropped component).  No structure is imposed.
 *
 *   1 x        (in)     double n x p   data
 *   2 n        (in)     int            observations
 *   3 p        (in)     int            variables
 *   4 g        (in)     int            components
 *   5 fixflag  (in)     int            10: component 1 is skipped (column 1
 *                                      of mu and Sigma_1 neither read nor
 *                                      written); any other value: none held
 *   6 mu       (in/out) double p x g   locations
 *   7 sigma    (in/out) double p x p x g  scale matrices, both triangles
 *   8 tau      (in)     double n x g   posterior probabilities
 *   9 sumtau   (in)     double g       column sums of tau (used as given)
 * No status.
 */
VK_API void mstepmvn3_(double *x, int *n, int *p, int *g, int *fixflag,
                       double *mu, double *sigma, double *tau,
                       double *sumtau);

/*
 * tarvofdr_ -- EM fit of a normal mixture with unrestricted scale matrices
 * in which component 1 may keep the caller's mu_1 and Sigma_1 (fixflag 10);
 * every proportion, pro_1 included, is re-estimated.  E-step estepmvn_,
 * M-step mstepmvn3_, stopping rule of the EM drivers (tested after
 * iteration i for 20 <= i < itmax), then the hard partition.
 *
 *   1 x        (in)     double n x p   data
 *   2 n        (in)     int            observations
 *   3 p        (in)     int            variables
 *   4 g        (in)     int            components
 *   5 fixflag  (in)     int            10: hold mu_1 and Sigma_1
 *   6 pro      (in/out) double g       starting, then fitted proportions
 *   7 mu       (in/out) double p x g   locations
 *   8 sigma    (in/out) double p x p x g  scale matrices
 *   9 tau      (out)    double n x g   posterior probabilities, last E-step
 *  10 sumtau   (out)    double g       column sums of tau
 *  11 loglik   (out)    double         log-likelihood of the last E-step
 *  12 lktrace  (out)    double itmax   log-likelihood per iteration, 0 after
 *                                      the last one
 *  13 clust    (out)    int n          labels 1..g from tau2clust_ (ties to
 *                                      the later component); with itmax <= 0
 *                                      from the tau passed in; not written
 *                                      after an E-step failure
 *  14 error    (out)    int            status, below
 *  15 itmax    (in)     int            iteration limit
 *  16 epsilon  (in)     double         relative tolerance
 * Status: 0 converged (or itmax <= 0), 1 iteration limit reached,
 *         12 / 13 an E-step failed with 2 / 3, 99 scratch.
 */
VK_API void tarvofdr_(double *x, int *n, int *p, int *g, int *fixflag,
                      double *pro, double *mu, double *sigma, double *tau,
                      double *sumtau, double *loglik, double *lktrace,
                      int *clust, int *error, int *itmax, double *epsilon);

/* ---- starting values from a partition ---- */

/*
 * initfit_ -- starting values of a mixture of family distr from the
 * partition clust, refined by niter EM iterations of the family:
 *   tau_ik = [clust_i = k], sumtau_k = #{i: clust_i = k},
 *   pro_k = sumtau_k / n, mu, Sigma from the normal M-step mstepmvn_ on these
 *   indicators (structure covtype), dof_k = 4 (t, skew t), delta from skew_
 *   (skew families); then niter times E-step, M-step of the family.  The t
 *   start re-estimates dof in its M-steps; the skew-t start keeps dof = 4.
 *
 *   1 x        (in)  double n x p      data
 *   2 n        (in)  int               observations
 *   3 p        (in)  int               variables
 *   4 g        (in)  int               components
 *   5 covtype  (in)  int               structure 1..5
 *   6 distr    (in)  int               family 1..4; any other: only error = 0
 *   7 pro      (out) double g          proportions
 *   8 mu       (out) double p x g      locations
 *   9 sigma    (out) double p x p x g  scale matrices
 *  10 dof      (out) double g          degrees of freedom (families 2, 4)
 *  11 delta    (out) double p x g      skewness vectors (families 3, 4)
 *  12 tau      (out) double n x g      posteriors of the last E-step
 *                                      (indicators when niter <= 0)
 *  13-16 work1..work4 (out) double n x g  family arrays (table above)
 *  17 sumtau   (out) double g          column sums of tau
 *  18-20 wsum1..wsum3 (out) double g   family sums (table above)
 *  21-23 spare1..spare3  double        accepted, never read
 *  24 loglik   (out) double            log-likelihood of the last E-step
 *                                      (not written when niter <= 0)
 *  25 clust    (in)  int n             partition; labels outside 1..g put an
 *                                      observation in no component
 *  26 error    (out) int               status, below
 *  27 niter    (in)  int               EM iterations after the start
 * Status: 0 success; 2 or 3 the code of the first failing E-step, unchanged
 *         (iterations stop there); 99 scratch.
 */
VK_API void initfit_(double *x, int *n, int *p, int *g, int *covtype,
                     int *distr, double *pro, double *mu, double *sigma,
                     double *dof, double *delta, double *tau, double *work1,
                     double *work2, double *work3, double *work4,
                     double *sumtau, double *wsum1, double *wsum2,
                     double *wsum3, double *spare1, double *spare2,
                     double *spare3, double *loglik, int *clust, int *error,
                     int *niter);

/*
 * initmvn_ -- normal start from a partition (initfit_ with distr 1):
 * indicators, label frequencies, mstepmvn_, then niter times estepmvn_,
 * mstepmvn_.  Arguments, by initfit_ position: 1-5, 7, 8, 9, 12, 17, 21-27.
 */
VK_API void initmvn_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *tau,
                     double *sumtau, double *spare1, double *spare2,
                     double *spare3, double *loglik, int *clust, int *error,
                     int *niter);

/*
 * initmvt_ -- t start from a partition (initfit_ with distr 2): as initmvn_
 * with dof = 4, then niter times estepmvt_, mstepmvt_ (which re-estimates
 * dof, upper end 200).  Arguments, by initfit_ position: 1-5, 7, 8, 9, 10,
 * 12, 13 (tweight), 17, 18 (sumtauw), 20 (dofconst), 21-27.
 */
VK_API void initmvt_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *dof,
                     double *tau, double *tweight, double *sumtau,
                     double *sumtauw, double *dofconst, double *spare1,
                     double *spare2, double *spare3, double *loglik,
                     int *clust, int *error, int *niter);

/*
 * initmsn_ -- skew-normal start from a partition (initfit_ with distr 3):
 * as initmvn_, then delta from skew_, then niter times estepmsn_, mstepmsn_.
 * Arguments, by initfit_ position: 1-5, 7, 8, 9, 11, 12, 13 (ew), 14 (ew2),
 * 17, 18 (sumew2), 21-27.
 */
VK_API void initmsn_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *delta,
                     double *tau, double *ew, double *ew2, double *sumtau,
                     double *sumew2, double *spare1, double *spare2,
                     double *spare3, double *loglik, int *clust, int *error,
                     int *niter);

/*
 * initmst_ -- skew-t start from a partition (initfit_ with distr 4): as
 * initmsn_ with dof = 4, then niter times estepmst_ (dofflag 3 for every
 * component: no degrees-of-freedom terms), mstepmst_; dof stays 4.
 * Arguments, by initfit_ position: 1-5, 7-20, 21-27.
 */
VK_API void initmst_(double *x, int *n, int *p, int *g, int *covtype,
                     double *pro, double *mu, double *sigma, double *dof,
                     double *delta, double *tau, double *eweight,
                     double *dofterm, double *eweightu, double *eweightu2,
                     double *sumtau, double *sumeweight, double *sumeweightu2,
                     double *dofconst, double *spare1, double *spare2,
                     double *spare3, double *loglik, int *clust, int *error,
                     int *niter);

/* ---- model-fitting front ends ---- */

/*
 * tarvofit2 -- fit a mixture of family distr and structure covtype from
 * starting parameters with the family's EM driver (emmvn_, emmvt_, emmsn_,
 * emmst_), then, when the status is 0 or 1,
 *   AIC = (-2 loglik) + (d + d),  BIC = log(n) d + (-2 loglik),
 * with d the number of free parameters:
 *   base (covtype 1) (g-1) + gp + p(p+1)/2   (2) (g-1) + gp + p
 *        (3) (g-1) + gp + g p(p+1)/2         (4) (g-1) + 2gp
 *        (5) (g-1) + gp + g                  (other) 0
 *   plus g (t), gp (skew normal), g + gp (skew t),
 * and the hard partition from tau2clust_.  Bad counts (n, p or g not
 * positive): the driver writes status 0 and nothing else, and neither the
 * criteria nor the partition are written.
 *
 *   1 x        (in)     double n x p      data
 *   2 n        (in)     int               observations
 *   3 p        (in)     int               variables
 *   4 g        (in)     int               components
 *   5 covtype  (in)     int               structure 1..5
 *   6 distr    (in)     int               family 1..4; any other: no fit and
 *                                         error not written
 *   7 pro      (in/out) double g          proportions
 *   8 mu       (in/out) double p x g      locations
 *   9 sigma    (in/out) double p x p x g  scale matrices
 *  10 dof      (in/out) double g          degrees of freedom (families 2, 4)
 *  11 delta    (in/out) double p x g      skewness vectors (families 3, 4)
 *  12 tau      (out)    double n x g      posterior probabilities
 *  13-16 work1..work4  double n x g       family arrays (table above)
 *  17 sumtau   (out)    double g          column sums of tau
 *  18-20 wsum1..wsum3  double g           family sums (table above)
 *  21 loglik   (out)    double            log-likelihood of the last E-step
 *  22 lktrace  (out)    double itmax      log-likelihood per iteration
 *  23 aic      (out)    double            not written when error > 1
 *  24 bic      (out)    double            not written when error > 1
 *  25 clust    (out)    int n             hard partition; not written when
 *                                         error > 1
 *  26 error    (out)    int               status of the driver
 *  27 itmax    (in)     int               iteration limit
 *  28 epsilon  (in)     double            relative tolerance
 * Status: 0 converged, 1 iteration limit, 12 / 13 an E-step failed, 99.
 */
VK_API void tarvofit2(double *x, int *n, int *p, int *g, int *covtype,
                      int *distr, double *pro, double *mu, double *sigma,
                      double *dof, double *delta, double *tau, double *work1,
                      double *work2, double *work3, double *work4,
                      double *sumtau, double *wsum1, double *wsum2,
                      double *wsum3, double *loglik, double *lktrace,
                      double *aic, double *bic, int *clust, int *error,
                      int *itmax, double *epsilon);

/*
 * tarvofit1 -- initfit_ from the partition clust (niter start-up
 * iterations), then tarvofit2.
 *
 *   1-20     as tarvofit2; the input values of pro, mu, sigma, dof and
 *            delta are not read
 *  21-23 spare1..spare3  double       handed to the start-up, never read
 *  24 loglik   (out)    double         log-likelihood of the last E-step
 *  25 lktrace  (out)    double itmax   log-likelihood per iteration of the fit
 *  26 aic      (out)    double
 *  27 bic      (out)    double
 *  28 clust    (in/out) int n          in: starting partition; out: the final
 *                                      hard partition
 *  29 error    (out)    int            status
 *  30 itmax    (in)     int            iteration limit
 *  31 epsilon  (in)     double         relative tolerance
 *  32 niter    (in)     int            EM iterations of the start-up
 * Status: as tarvofit2; 2 or 3 when a start-up E-step failed, the fit is
 * then not run and lktrace, aic, bic and clust are untouched.
 */
VK_API void tarvofit1(double *x, int *n, int *p, int *g, int *covtype,
                      int *distr, double *pro, double *mu, double *sigma,
                      double *dof, double *delta, double *tau, double *work1,
                      double *work2, double *work3, double *work4,
                      double *sumtau, double *wsum1, double *wsum2,
                      double *wsum3, double *spare1, double *spare2,
                      double *spare3, double *loglik, double *lktrace,
                      double *aic, double *bic, int *clust, int *error,
                      int *itmax, double *epsilon, int *niter);

/* ---- labelled-data and prediction front ends ---- */

/*
 * emskewda_ -- fit the components of family distr to labelled data with the
 * family's labelled-data driver (emmvnda_, emmvtda_, emmsnda_, emmstda_),
 * after clearing sumtau and wsum1..wsum3.
 *
 *   1 x        (in)  double n x p      data
 *   2 n        (in)  int               observations
 *   3 p        (in)  int               variables
 *   4 g        (in)  int               components
 *   5 covtype  (in)  int               structure 1..5
 *   6 distr    (in)  int               family 1..4; any other: error = 0, the
 *                                      four sums cleared, nothing else
 *   7 pro      (out) double g          proportions
 *   8 mu       (out) double p x g      locations
 *   9 sigma    (out) double p x p x g  scale matrices
 *  10 dof      (out) double g          degrees of freedom (t, skew t)
 *  11 delta    (out) double p x g      skewness vectors (skew families)
 *  12 tau      (out) double n x g      membership indicators
 *  13-16 work1..work4 (out) double n x g  family arrays (table above)
 *  17 sumtau   (out) double g          label counts
 *  18-20 wsum1..wsum3 (out) double g   family sums (table above)
 *  21 locsum   (out) double p x g      location sums at the fit
 *  22 skewsum  (out) double p x g      skewness sums (skew families only)
 *  23 scatsum  (out) double p x p x g  scatter sums at the fit
 *  24 loglik   (out) double            log-likelihood of the last E-step
 *  25 lktrace  (out) double itmax      log-likelihood per iteration
 *  26 clust    (in)  int n             labels 1..g
 *  27 itmax    (in)  int               iteration limit
 *  28 epsilon  (in)  double            relative tolerance
 *  29 error    (out) int               status of the driver
 * Status: 0, 1, 2, 3; 6 / 7 (normal, t, skew t) or 4 (skew normal) for a
 * failed start-up; 99.
 */
VK_API void emskewda_(double *x, int *n, int *p, int *g, int *covtype,
                      int *distr, double *pro, double *mu, double *sigma,
                      double *dof, double *delta, double *tau, double *work1,
                      double *work2, double *work3, double *work4,
                      double *sumtau, double *wsum1, double *wsum2,
                      double *wsum3, double *locsum, double *skewsum,
                      double *scatsum, double *loglik, double *lktrace,
                      int *clust, int *itmax, double *epsilon, int *error);

/*
 * emskewpred_ -- posterior probabilities of new observations under a
 * mixture of family distr (skew-normal prediction for 1 and 3, skew-t
 * prediction for 2 and 4; families 1 and 2 with zero skewness vectors) and
 * their hard partition.
 *
 *   1 x        (in)     double n x p      new observations
 *   2 n        (in)     int               their number
 *   3 p        (in)     int               variables
 *   4 g        (in)     int               components
 *   5 distr    (in)     int               family 1..4; any other: tau kept
 *   6 pro      (in)     double g          proportions
 *   7 mu       (in)     double p x g      locations
 *   8 sigma    (in)     double p x p x g  scale matrices
 *   9 dof      (in)     double g          degrees of freedom (t, skew t)
 *  10 delta    (in/out) double p x g      skewness vectors; set to 0 when
 *                                         distr <= 2
 *  11 tau      (out)    double n x g      posterior probabilities
 *  12 clust    (out)    int n             hard partition of tau, always
 *                                         written (also after a failure)
 *  13 error    (out)    int               status
 * Status: 0; 22 density failure, 23 posterior failure; 99.
 */
VK_API void emskewpred_(double *x, int *n, int *p, int *g, int *distr,
                        double *pro, double *mu, double *sigma, double *dof,
                        double *delta, double *tau, int *clust, int *error);

/* ---- component density dispatcher ---- */

/*
 * ddmix -- component log-densities logden(i,k) = log f_k(x_i) of family
 * distr (denmvn_, denmvt, denmsn_, denmst_).
 *
 *   1 x        (in)  double n x p      observations
 *   2 n        (in)  int               number of observations
 *   3 p        (in)  int               variables
 *   4 g        (in)  int               components
 *   5 distr    (in)  int               family 1..4; any other: nothing written
 *   6 mu       (in)  double p x g      locations
 *   7 sigma    (in)  double p x p x g  scale matrices (upper triangles read)
 *   8 dof      (in)  double g          degrees of freedom (read for 2, 4)
 *   9 delta    (in)  double p x g      skewness vectors (read for 3, 4)
 *  10 logden   (out) double n x g      log-densities
 *  11 error    (in/out) int            status of the density routine; no
 *                                      status of its own: families 1 and 2
 *                                      write only 5 on failure (set it to 0
 *                                      beforehand), 3 and 4 write 0, 11 or 22
 */
VK_API void ddmix(double *x, int *n, int *p, int *g, int *distr, double *mu,
                  double *sigma, double *dof, double *delta, double *logden,
                  int *error);

#ifdef __cplusplus
}
#endif

#endif /* VELKORA_FRONTENDS_H */
