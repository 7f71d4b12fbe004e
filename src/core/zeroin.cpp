// R_zeroin2, Zeroin_ -- Brent's zero finder (the published "zeroin"
// algorithm, variant handed f at both ends of the bracket).  On exhaustion
// it reports the width of the final bracket in *tol (and -1 in *maxit), a
// report the degrees-of-freedom update relies on; that is why every caller
// inside the library reaches vk::zeroin2 directly and never the public name,
// which R's own library exports too.
#include <cmath>

#include "dof.hpp"

namespace vk {

double zeroin2(double lower, double upper, double flower, double fupper,
               ZeroinFn fn, void *info, double *tol, int *maxit) {
  constexpr double kTwoEps = 4.440892098500626e-16;
  double a = lower, b = upper, c = a;
  double fa = flower, fb = fupper, fc = fa;
  const double t = *tol;
  int left = *maxit + 1;  // passes still allowed

  if (fa == 0.0) {
    *tol = 0.0;
    *maxit = 0;
    return a;
  }
  if (fb == 0.0) {
    *tol = 0.0;
    *maxit = 0;
    return b;
  }

  while (left-- > 0) {
    const double prev_step = b - a;
    if (std::fabs(fc) < std::fabs(fb)) {  // make b the best approximation
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol_act = kTwoEps * std::fabs(b) + t / 2;
    double new_step = (c - b) / 2;

    if (std::fabs(new_step) <= tol_act || fb == 0.0) {
      *maxit -= left;  // calls made so far
      *tol = std::fabs(c - b);
      return b;
    }

    if (std::fabs(prev_step) >= tol_act && std::fabs(fa) > std::fabs(fb)) {
      double p, q;
      const double cb = c - b;
      if (a == c) {  // two distinct points: secant step
        const double t1 = fb / fa;
        p = cb * t1;
        q = 1.0 - t1;
      } else {  // inverse quadratic interpolation
        q = fa / fc;
        const double t1 = fb / fc;
        const double t2 = fb / fa;
        p = t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1.0));
        q = (q - 1.0) * (t1 - 1.0) * (t2 - 1.0);
      }
      if (p > 0.0)
        q = -q;
      else
        p = -p;
      if (p < (0.75 * cb * q - std::fabs(tol_act * q) / 2) &&
          p < std::fabs(prev_step * q / 2))
        new_step = p / q;
    }

    if (std::fabs(new_step) < tol_act) new_step = new_step > 0.0 ? tol_act : -tol_act;

    a = b;
    fa = fb;
    b += new_step;
    fb = fn(b, info);
    if ((fb > 0.0 && fc > 0.0) || (fb < 0.0 && fc < 0.0)) {
      c = a;
      fc = fa;
    }
  }
  *tol = std::fabs(c - b);
  *maxit = -1;
  return b;
}

}  // namespace vk

extern "C" VK_API double R_zeroin2(double lower, double upper, double flower,
                                   double fupper,
                                   double (*fn)(double x, void *info),
                                   void *info, double *tol, int *maxit) {
  return vk::zeroin2(lower, upper, flower, fupper, fn, info, tol, maxit);
}

extern "C" VK_API double Zeroin_(double *lower, double *upper, double *flower,
                                 double *fupper,
                                 double (*fn)(double x, void *info),
                                 double *info, double *tol, int *maxit,
                                 double *root) {
  const double r = vk::zeroin2(*lower, *upper, *flower, *fupper, fn, info,
                               tol, maxit);
  *root = r;
  return r;
}
