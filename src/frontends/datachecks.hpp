// datachecks.hpp -- what the R layer computes over the data before and
// after a fit, read in place (no copy of the data): per-column summaries,
// the standardised copy, the component log-densities on per-component
// scaled coordinates and the mixture log-density of every row.  Each gives
// the bits of the R expression it replaces (named beside it), the same for
// any number of threads: columns or rows are independent tasks and every
// long sum runs over one column in R's order.
#ifndef VELKORA_FRONTENDS_DATACHECKS_HPP
#define VELKORA_FRONTENDS_DATACHECKS_HPP

#include "frame.hpp"

namespace vk {
// The number of distinct rows of the column-major n x p matrix x, counted up
// to `limit` (src/core/distinct_rows.cpp): rows are equal as duplicated()
// has them (-0 equals 0, NA equals NA, any other NaN equals NaN).
idx distinct_rows(const double *x, idx n, idx p, idx limit);
}  // namespace vk

namespace vk::checks {

// The entries of one column's summary, in this order.
enum Column : int {
  kNaN,      // 1 when the column holds NA or NaN, else 0
  kNonFinite,// 1 when it holds NA, NaN or an infinite value, else 0
  kMin,      // min(v), max(v) (finite columns)
  kMax,
  kSumSq,    // colSums(v * v)
  kSumAbs,   // colSums(abs(v))
  kMean,     // colMeans(v)           (moments only, finite columns)
  kVar,      // stats::var(v)         (moments only, finite columns, n >= 2)
  kColumnEntries
};

// out[e + kColumnEntries * j] for every column j of the column-major n x p
// matrix x; the moments (kMean, kVar) only when `moments`, else 0.
void column_summary(const double *x, idx n, idx p, bool moments, double *out);

// z(i, j) = (x(i, j) - centre[j]) / scale[j].
void standardise(const double *x, idx n, idx p, const double *centre, const double *scale,
                 double *z);

// logden(., k) (n x g) = the log-densities of component k of family distr
// (mu, sigma, dof, delta of g components) at the rows of x with column j
// divided by sd(j, k) (p x g), less shift[k], as the family's log-density
// routine gives them on that scaled copy for the component alone, formed a
// block of rows at a time (blocks a multiple of the kernels' chunks, so
// every row is evaluated as in one call on the whole copy).  Returns the
// routine's status (0 on success), stopping at the first failure.
int scaled_logden(int distr, const double *x, idx n, idx p, idx g, double *mu, double *sigma,
                  double *dof, double *delta, const double *sd, const double *shift,
                  double *logden);

// out[i] = log sum_k exp(ld(i, k) + logpro[k]) formed as the R expression
//   terms <- ld + rep(logpro, each = n); m <- pmax over the columns;
//   m[!is.finite(m)] <- 0; m + log(rowSums(exp(terms - m)))
// gives it.  Returns 1 (out not complete) when some ld(i, k) is NA or NaN,
// whose propagation the caller leaves to R, else 0.
int mixture_logdens(const double *ld, idx n, idx g, const double *logpro, double *out);

// out[i] = the 1-based index of the column of centres (p x g) nearest to row
// i of x in squared Euclidean distance, the first on ties, as
//   max.col(-matrix(vapply(1:g, function(k) colSums((t(x) - centres[, k])^2),
//                          numeric(n)), n, g), "first")
// gives it for finite x and centres.
void nearest(const double *x, idx n, idx p, const double *centres, idx g, int *out);

// Whether every one of the n values v is finite (no NA, NaN or infinity).
bool all_finite(const double *v, idx n);

// *out = sum(log(pmax(tau[cbind(1:n, clust)], xmin))) of the n x g matrix
// tau and the 1-based labels clust, with R's bits: the logs formed row by
// row, the sum in long double in row order.  False (out untouched) when a
// label is outside 1..g, where R's subscript fails.
bool assigned_logpost(const double *tau, idx n, idx g, const int *clust, double *out);

// v[0..len) = 0, over the threads: a fresh output's pages are first
// touched in parallel, and it reads as R's zero-filled vectors do.
void zero(double *v, idx len);
void zero(int *v, idx len);

// out[i] = match(cl, unique(cl))[i] for the n labels cl: each label
// replaced by the rank of its first appearance.  False (out untouched) when
// a label is NA or the labels span more than kLabelSpan values, which the
// caller leaves to R.
constexpr idx kLabelSpan = idx(1) << 16;
bool canonical_labels(const int *cl, idx n, int *out);

// counts[(a_i - 1) g + b_i - 1] += 1 over the n pairs of labels (counts:
// g x g, cleared first), as tabulate((a - 1L) * g + b, g * g) counts them.
// False (counts untouched) when a label is outside 1..g, which the caller
// leaves to R.
bool label_pairs(const int *a, const int *b, idx n, idx g, int *counts);

// out[0..len) = v[0..len), over the threads.
void copy(const double *v, idx len, double *out);

// The n labels v (integers, R's NA among them, or doubles) checked as
// labels of g components: 1 when one is NA or not a whole number
// (anyNA(v) || !is_whole(v) in R), else 2 with *first the (0-based) index
// of the first outside 1..g (which(v < 1 | v > g)[1]), else 0.
int check_labels(const int *v, idx n, int g, idx *first);
int check_labels(const double *v, idx n, int g, idx *first);

}  // namespace vk::checks

#endif
