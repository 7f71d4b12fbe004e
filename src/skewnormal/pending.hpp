// Temporary prototypes of routines owned elsewhere, until they are on main.
#ifndef VELKORA_MSN_PENDING_HPP
#define VELKORA_MSN_PENDING_HPP
extern "C" {
// Declares, with C linkage, the routines a skew-normal fit calls by address. Counts and flags are
// passed as pointers too, and C linkage keeps argument types out of the symbol name, so a
// prototype that disagrees with its definition can still link.
void inverse3_(double *smat, double *linv, double *sdet, int *p, int *cholinfo,
               int *nrep, int *replist);
void gettau_(double *tau, double *pro, double *loglik, int *n, int *g,
             int *error);
void getcov_(double *sigma, double *sumtau, int *n, int *p, int *g,
             int *covtype);
// Unlike the others, these two return a value, yet x is still passed by address, so a caller needs
// a named double.
double mvphin_(double *x);
double dnbypn_(double *x);
void initmsn_(double *x, int *n, int *p, int *g, int *covtype, double *pro,
              double *mu, double *sigma, double *delta, double *tau,
              double *work1, double *work2, double *sumtau, double *wsum1,
              double *spare1, double *spare2, double *spare3, double *loglik,
              int *clust, int *error, int *niter);
}
#endif
