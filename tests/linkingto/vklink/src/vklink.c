/* Calls velkora's inverse3_ through its declaration in the installed
 * header, the routine found by name in velkora's registered routines. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <velkora_core.h>

typedef void (*inverse3_fn)(double *, double *, double *, int *, int *, int *, int *);

static SEXP vkl_det_c(SEXP s) {
  int p = Rf_nrows(s), info = 0, nrep = 0;
  inverse3_fn f = (inverse3_fn) R_FindSymbol("inverse3_", "velkora", NULL);
  if (!f) Rf_error("inverse3_ not found");
  SEXP linv = PROTECT(Rf_allocMatrix(REALSXP, p, p));
  int *rep = (int *) R_alloc(p > 0 ? p : 1, sizeof(int));
  double det = 0.0;
  /* the header's prototype and the pointer's type agree */
  (void) sizeof(f == &inverse3_);
  f(REAL(s), REAL(linv), &det, &p, &info, &nrep, rep);
  UNPROTECT(1);
  return Rf_ScalarReal(info == 0 ? det : NA_REAL);
}

static const R_CallMethodDef calls[] = {{"vkl_det_c", (DL_FUNC) &vkl_det_c, 1}, {NULL, NULL, 0}};
void R_init_vklink(DllInfo *dll) {
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
