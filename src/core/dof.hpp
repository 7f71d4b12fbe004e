// dof.hpp -- internal entry points of the degrees-of-freedom update and
// its zero finder.  All are hidden inside the library, so a call through
// them can never be taken over by another library of the process that
// exports the same public names (R itself exports an R_zeroin2); the
// exported Tequ, Zeroin_, R_zeroin2 and getdof_ are thin wrappers of these.
// None allocates or fails.
//
// Stable interface: other subsystems rely on these signatures.
#ifndef VELKORA_DOF_HPP
#define VELKORA_DOF_HPP

#include "frame.hpp"

namespace vk {

using ZeroinFn = double (*)(double x, void *info);

// F(nu) = rec[0] * (log(nu*0.5) - psi(nu*0.5) + 1) + rec[1], info -> rec[2].
double tequ(double nu, void *info);

// Brent's zero finder on [lower, upper] given f at both ends.  *tol: in the
// absolute tolerance, out 0 (exact zero at an end) or the final bracket
// width |c - b|; *maxit: in the limit M (at most M + 1 passes), out 0 (an
// end was a zero), the number of calls of fn (converged) or -1 (passes
// exhausted; the last approximation is returned).
double zeroin2(double lower, double upper, double flower, double fupper,
               ZeroinFn fn, void *info, double *tol, int *maxit);

// New degrees of freedom of g components (root of F_k on [2.0001, upper],
// a_k = sumtau_k/n, b_k = dofconst_k/n; 4.0 when sumtau_k < 2; 2.0001 for a
// root at or below the lower end; upper for a failed search or NaN root).  upper: 200 from mstepmvt_ and emmst_, 50
// from emmstda_.
void getdof(int n, int g, const double *sumtau, const double *dofconst,
            double *dof, double upper);

}  // namespace vk

#endif
