// getdof_, Tequ -- degrees-of-freedom update of the t and skew-t M-steps:
// for each component the root in nu of
//   F_k(nu) = a_k (log(nu/2) - psi(nu/2) + 1) + b_k,
//   a_k = sumtau_k / n, b_k = dofconst_k / n,
// on [2.0001, upper] by Brent's method (tolerance 0.001, 30 iterations).
// Components with too little weight get 4; a root at or below the lower end
// gives the lower end (F decreases in nu, so the likelihood is largest
// there); a search that fails otherwise (exhausted with a final bracket
// wider than 1e-4, or no root at all) gets upper.
#include <cmath>

#include "dof.hpp"
#include "rmath.hpp"

namespace vk {

double tequ(double nu, void *info) {
  const double *rec = static_cast<const double *>(info);
  return rec[0] * (std::log(nu * 0.5) - rmath::digamma(nu * 0.5) + 1.0) +
         rec[1];
}

void getdof(int n, int g, const double *sumtau, const double *dofconst,
            double *dof, double upper) {
  constexpr double kLower = 2.0001, kMinWeight = 2.0, kDefault = 4.0;
  const double dn = static_cast<double>(n);
  for (idx k = 0; k < ext(g); ++k) {
    if (!(sumtau[k] >= kMinWeight)) {
      dof[k] = kDefault;
      continue;
    }
    double rec[2] = {sumtau[k] / dn, dofconst[k] / dn};
    const double flower = tequ(kLower, rec), fupper = tequ(upper, rec);
    double tol = 0.001;
    int maxit = 30;
    const double root =
        zeroin2(kLower, upper, flower, fupper, tequ, rec, &tol, &maxit);
    if (root <= kLower)
      dof[k] = kLower;
    else if ((maxit < 0 && tol > 0.0001) || !(root > kLower))
      dof[k] = upper;
    else
      dof[k] = root;
  }
}

}  // namespace vk

extern "C" VK_API double Tequ(double nu, void *info) {
  return vk::tequ(nu, info);
}

extern "C" VK_API void getdof_(int *n, int *g, double *sumtau,
                               double *dofconst, double *dof, double *upper) {
  vk::getdof(*n, *g, sumtau, dofconst, dof, *upper);
}
