/* A library exporting its own R_zeroin2, as R's libR does, with a result
 * no real zero finder gives.  Tests load it ahead of Velkora to check that
 * Velkora's callers still reach Velkora's own zero finder. */
double R_zeroin2(double ax, double bx, double fa, double fb,
                 double (*f)(double x, void *info), void *info, double *Tol,
                 int *Maxit) {
  (void)ax; (void)bx; (void)fa; (void)fb; (void)f; (void)info;
  *Tol = -1.0;
  *Maxit = -1;
  return -12345.0;
}
