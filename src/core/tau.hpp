// tau.hpp -- internal entry points of the posterior probabilities and the
// hard partitions (same arithmetic as gettau_, gettau2_, nonzeromax_,
// tau2clust_, tau2clust2_).  gettau and gettau2 allocate their g-sized
// scratch before writing anything and throw std::bad_alloc when it cannot
// be obtained (the caller's guard reports VELKORA_ENOMEM); the others need
// no scratch.
//
// Stable interface: other subsystems rely on these signatures.
#ifndef VELKORA_TAU_HPP
#define VELKORA_TAU_HPP

#include "frame.hpp"

namespace vk {

// Largest non-zero entry of v (nv), or 0 when none is non-zero; NaN entries
// are skipped, -Inf counts as non-zero.
double nonzeromax(const double *v, idx nv);

// tau (n x g): log-densities in, posterior probabilities out; *loglik the
// log-likelihood; *error 0, 6 (a row with no non-zero term) or 7 (a row
// whose rescaled sum is below 1).  Components with pro_k <= 0 get tau 0.
void gettau(double *tau, const double *pro, double *loglik, int n, int g,
            int *error);
// Variant: rows with no non-zero term become 0 (not a failure); rows whose
// largest probability is below 0.8 become 0 (g > 1); *error 0 or 7.
void gettau2(double *tau, const double *pro, double *loglik, int n, int g,
             int *error);

// Rows of the posterior step per block (a divisor of a chunk, a multiple
// of 4), and the scratch of one thread: the terms of a block (g x rows),
// its maxima, sums, logarithms and reciprocals.
constexpr idx kPosteriorRows = 128;
struct PosteriorBlock {
  Buffer<double> buf;
  double *e, *m, *s, *l, *r;
  explicit PosteriorBlock(idx g) : buf((g + 4) * kPosteriorRows) {
    e = buf.data();
    m = e + g * kPosteriorRows;
    s = m + kPosteriorRows;
    l = s + kPosteriorRows;
    r = l + kPosteriorRows;
  }
};

// gettau's conversion of the rows [i0, i1) of tau (n rows, i0 at a chunk
// boundary), logpro_k = log pro_k for pro_k > 0: rows converted in order,
// their log-likelihood terms summed into *part (from its value on entry)
// in row order.  Stops at the first failing row, *fail set to it, rows
// before it converted, the rest untouched; returns 0, 6 or 7.
int posterior_rows(double *tau, const double *pro, const double *logpro, idx n, idx g,
                   idx i0, idx i1, PosteriorBlock &w, double *part, idx *fail);

// clust_i = the component with the largest tau_ik, a tie going to the last
// one.  g <= 0: nothing written.
void tau2clust(const double *tau, int n, int g, int *clust);
// As tau2clust, a tie going to the first; label 0 when g > 1 and the
// largest probability is below 0.8.  g <= 0: nothing written.
void tau2clust2(const double *tau, int n, int g, int *clust);

}  // namespace vk

#endif
