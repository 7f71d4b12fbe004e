// scaestepmvt_ -- unnormalised t-weighted location and scatter sums of each
// component at the given tau, weights and locations (the classification sums
// of a labelled-data fit).
#include "t.hpp"
#include "t_kernels.hpp"
#include "velkora_t.h"

namespace vk::t {

// Nothing is divided by a weight total here. Scatter is taken about the locations in s.mu, not
// about a mean derived from locsum, so mu must be final before the call. The unnamed argument is
// left unwritten.
void Family::class_sums(const State &s, double *locsum, double *,
                        double *scatsum) {
  const idx nn = ext(s.n), pp = ext(s.p), gg = ext(s.g);
  for (idx k = 0; k < gg; ++k) {
    const double *tk = s.tau + k * nn, *uk = s.tweight + k * nn;
    const double *mk = s.mu + k * pp;
    double *lk = locsum + k * pp, *sk = scatsum + k * pp * pp;
    for (idx j = 0; j < pp; ++j) lk[j] = weighted_sum(nn, s.x + j * nn, tk, uk);
    // Computes the upper triangle and mirrors it, so p = 3 takes 6 passes over the data instead of
    // 9 and both halves are bitwise equal.
    for (idx c = 0; c < pp; ++c)
      for (idx r = 0; r <= c; ++r) {
        const double v = weighted_scatter(nn, s.x + r * nn, mk[r], s.x + c * nn,
                                          mk[c], tk, uk);
        sk[r + c * pp] = v;
        sk[c + r * pp] = v;
      }
  }
}

}  // namespace vk::t

extern "C" VK_API void scaestepmvt_(double *x, int *n, int *p, int *g,
                                    double *tau, double *tweight, double *mu,
                                    double *locsum, double *scatsum) {
  vk::entry(false, [&] {
    // The null fields are ones class_sums never touches; making it read sumtau or dof, say, would
    // dereference null here.
    vk::t::Family::class_sums({x, *n, *p, *g, nullptr, mu, nullptr, tau,
                               nullptr, nullptr, nullptr, tweight, nullptr,
                               nullptr},
                              locsum, nullptr, scatsum);
  });
}
