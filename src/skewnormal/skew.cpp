// skew_ -- starting skewness vectors from a weighted partition.
//
// For each component and variable a third-moment statistic about the
// component's location, divided by the component's variance of the variable,
// is mapped to -5, 0 or +5.  The weight sits inside the cube (with the 0/1
// weights the callers pass this is the plain sum of cubed deviations of the
// members).  A NaN statistic falls through both tests and gives -5.
#include <cmath>

#include "frame.hpp"
#include "velkora_skewnormal.h"

extern "C" VK_API void skew_(double *x, int *n, int *p, int *g, double *tau,
                             double *sumtau, double *mu, double *sigma,
                             double *delta) {
  vk::entry(false, [&] {
    const vk::idx nn = vk::ext(n), pp = vk::ext(p), gg = vk::ext(g);
    for (vk::idx k = 0; k < gg; ++k) {
      const double *tk = tau + k * nn;
      const double *sk = sigma + k * pp * pp;
      for (vk::idx j = 0; j < pp; ++j) {
        double &d_jk = delta[j + k * pp];
        if (!(sumtau[k] > 2.0)) {
          d_jk = 0.0;
          continue;
        }
        const double m = mu[j + k * pp];
        const double *xj = x + j * nn;
        double t = 0.0;
        for (vk::idx i = 0; i < nn; ++i) {
          const double d = (xj[i] - m) * tk[i];
          t = t + d * d * d;
        }
        const double s = (t / sumtau[k]) / sk[j + j * pp];
        if (std::fabs(s) <= 0.1)
          d_jk = 0.0;
        else if (s > 0.1)
          d_jk = 5.0;
        else
          d_jk = -5.0;
      }
    }
  });
}
