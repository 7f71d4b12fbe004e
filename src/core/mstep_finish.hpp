// mstep_finish.hpp -- the end of the normal and t M-steps from their sums
// over the observations: new locations from the weighted column sums, then
// scale matrices from the weighted scatter sums.  The sums are those of one
// process over its rows, or those of every shard added (shards.hpp): the
// shards form their scatter about the entry locations, which the scale step
// moves to the new ones by the exact identity
//   sum w (x - m)(x - m)' = sum w (x - a)(x - a)' - W (m - a)(m - a)',
// m the w-weighted mean and W = sum w.  None allocates; none can fail.
#ifndef VELKORA_CORE_MSTEP_FINISH_HPP
#define VELKORA_CORE_MSTEP_FINISH_HPP

#include "frame.hpp"
#include "kernels_wsum.hpp"

namespace vk::kern {

// mu_k = keep(k) ? loc_k / w_k : 0 (loc may be mu); with dm (p x g, null
// for none) the moves m - (mu on entry) into it.
inline void locations(idx p, idx g, const Which &keep, const double *loc,
                      const double *w, double *mu, double *dm) {
  for (idx k = 0; k < g; ++k)
    for (idx j = 0; j < p; ++j) {
      const idx e = j + k * p;
      const double m = keep(k) ? loc[e] / w[k] : 0.0;
      if (dm) dm[e] = m - mu[e];
      mu[e] = m;
    }
}

// sigma_k = keep(k) ? upper(s_k) / div_k : 0, only the diagonal when
// diagonal, both triangles.  s (p x p x g, its upper triangle, or only its
// diagonal when diagonal) holds the scatter about the new locations (s may
// be sigma), or, with dm (the moves of locations()) and their weights w,
// about the entry locations; tmp: p x p scratch for that case.
inline void scale_matrices(idx p, idx g, const Which &keep, const double *s,
                           const double *dm, const double *w, const double *div,
                           bool diagonal, double *sigma, double *tmp) {
  for (idx k = 0; k < g; ++k) {
    const double *sk = s + k * p * p;
    if (dm) {
      const double *d = dm + k * p;
      for (idx c = 0; c < p; ++c)
        for (idx r = 0; r <= c; ++r) tmp[r + c * p] = sk[r + c * p] - w[k] * d[r] * d[c];
      sk = tmp;
    }
    double *out = sigma + k * p * p;
    for (idx c = 0; c < p; ++c)
      for (idx r = 0; r <= c; ++r) {
        double v = 0.0;
        if (keep(k) && (!diagonal || r == c)) v = sk[r + c * p] / div[k];
        out[r + c * p] = v;
        out[c + r * p] = v;
      }
  }
}

}  // namespace vk::kern

#endif
