// edge.hpp -- the log-likelihood of a skew-normal or skew-t mixture with
// its gradient, for the quasi-Newton climb of the R layer (R/edge.R).
//
// Component k has the density 2 f(x; mu_k, Omega_k) F(eta_k'(x - mu_k)),
// f and F normal (skew-normal) or t with nu_k degrees of freedom in f and
// nu_k + p in F at eta'r sqrt((nu + p) / (nu + d)) (skew-t), r = x - mu,
// d = r'Omega^-1 r.  Per observation and component:
//   w = Omega^-1 r, d = w'r (summed in long double, as R's rowSums),
//   q = eta'r, ld the log-density, and the derivatives of ld in q (z) and
//   in d (b):
//     normal:  ld = c - d / 2 + log Phi(q),  z = phi(q) / Phi(q),  b = -1/2
//     t:       s = sqrt((nu + p) / (nu + d)), y = q s,
//              ld = c - (nu + p) / 2 log1p(d / nu) + log T(y; nu + p),
//              h = t(y; nu + p) / T(y; nu + p), z = h s,
//              b = -(nu + p) / (2 (nu + d)) - h y / (2 (nu + d))
// with c the log normalising constant (log 2 - p/2 log 2 pi - logdet/2, or
// log 2 + lgamma((nu + p)/2) - lgamma(nu/2) - p/2 log(nu pi) - logdet/2),
// each formed in the order of R's vectorised expression of it.
//
// The mixture: terms = ld + log pro, m their largest per row,
// val = m + log(sum_k exp(terms - m)) (the sum in long double), the
// log-likelihood the sum of val, tau = exp(terms - val); with weights
// (g = 1) the log-likelihood is sum_i w_i ld_i and tau = w.
//
// The gradient, for each component asked for: from the sums over the
// observations (t = tau_ik) sum t, sum t z, sum t z q, the vectors sum t z w,
// sum t b w, sum t z r and the matrix M = sum t b w w',
//   in mu:     -2 sum t b w - (sum t z) eta
//   in the symmetric matrix of the coordinates, G (Omega; Sigma):
//              -1/2 (sum t) Omega^-1 - M
//   in eta:    sum t z r                                  (dp)
//   in delta:  -(sum t) Omega^-1 delta - 2 M delta + sum t z w / sqrt(kappa),
//              G less (eta m' + m eta') / 2 + (sum t z q) eta eta' / 2, m =
//              sum t z w                                  (Sigma, delta)
// with kappa = 1 + delta' Sigma^-1 delta, and the sums of t ld at two other
// degrees of freedom (the climb's central difference in its coordinate).
// Each sum and each term is formed as R's vectorised evaluation of these
// formulas forms it (the reference BLAS products behind crossprod and %*%,
// R's long double sum and rowSums), so that a call of at most par::kChunk
// rows has the bits of that evaluation, and a quasi-Newton path the same
// steps.
//
// A component is given by a lower triangular factor L and a vector s: in
// the coordinates of its density (dp) L L' = Omega and s = eta; otherwise
// L L' = Sigma and s = delta, Omega = Sigma + delta delta' is factorised
// itself and eta = Sigma^-1 delta / sqrt(kappa) (nothing cancels as Sigma
// tends to singular along delta).
//
// Every sum over the observations is formed per chunk of par::kChunk rows,
// in row order from 0, the chunks' partial sums added in chunk order, so the
// result is the same for any number of threads; chunks go to the threads of
// the pool (parallel.hpp).  Special functions come from rmath.hpp (lgamma on
// the calling thread).
#ifndef VELKORA_CORE_EDGE_HPP
#define VELKORA_CORE_EDGE_HPP

#include "frame.hpp"

namespace vk::edge {

// The entries of one component's gradient in the output, in this order:
// in mu (p), in eta or delta (p), the sums of t ld at dofpm's two degrees of
// freedom (2), G (p x p, column-major).
inline idx per_component(idx p) { return 2 * p + 2 + p * p; }

// The entries of the output: the log-likelihood, the column sums of tau
// (g), then per_component(p) entries for each component.
inline idx out_size(idx p, idx g) { return 1 + g + g * per_component(p); }

// One evaluation.  Arrays are column-major; per component k: mu (p), fac
// (L, p x p, its upper triangle not read), skew (s, p), dof (t only), dofpm
// (t only: the two degrees of freedom 2k and 2k + 1 at which the sums of
// t ld are formed).
struct Problem {
  idx n = 0, p = 0, g = 0;
  const double *x = nullptr;       // n x p
  bool tdist = false;              // skew-t (else skew-normal)
  bool dp = false;                 // L, s: Omega, eta (else Sigma, delta)
  bool grad = false;               // form the gradient
  const double *w = nullptr;       // n row weights (g = 1), or null: a mixture
  const int *eval = nullptr;       // g: 1 evaluate the component, 0 take
  const double *cache = nullptr;   //   its log-densities from column k of cache (n x g)
  const int *sums = nullptr;       // g: 1 form the component's gradient
  const int *dofd = nullptr;       // g: 1 with the degrees-of-freedom difference
  const double *mu = nullptr, *fac = nullptr, *skew = nullptr, *dof = nullptr,
               *dofpm = nullptr;
  const double *logpro = nullptr;  // g log proportions (mixture)
};

// ld (n x g) the component log-densities (those taken from cache copied),
// tau (n x g) the posterior probabilities (the weights when weighted) and
// out (out_size(p, g)) the log-likelihood and, with grad, the column sums
// of tau and the gradient (entries of components without one 0).  Returns
// 0, or 1 when a component's Omega cannot be factorised (L with a diagonal
// entry that is not positive and finite, Omega not positive definite, or
// eta not finite): nothing else is then written.  A log-likelihood that is
// not finite is returned as it comes (the gradient is then meaningless).
// Throws std::bad_alloc when scratch cannot be had.
int loglik(const Problem &pb, double *ld, double *tau, double *out);

// ---- the climb's coordinates ------------------------------------------------
//
// The coordinates R/edge.R climbs in (vk_edge_pack), for g components of p
// variables, in this order: the g - 1 log ratios of the proportions to the
// last; the locations (p g); the skewness vectors (p g: eta with dp, else
// delta); the degrees of freedom's logistic coordinates (g, skew-t only: nu
// = lo + (hi - lo) plogis(v) on [kDofLo, kDofHi]); the coordinates of the
// lower factors L of the scale matrices (one factor shared by all
// components, or one each): the log of the common standard deviation
// (kIso, L = e^v I), the log standard deviations (kDiag) or the log
// diagonal followed by the entries below it by columns (kFull).
enum class Form : int { kIso = 0, kDiag = 1, kFull = 2 };
constexpr double kDofLo = 2.0001, kDofHi = 200.0;
// The half-width of the central difference in the degrees of freedom's
// coordinate.
constexpr double kDofStep = 1e-5;

struct Climb {
  idx n = 0, p = 0, g = 0;
  const double *x = nullptr;       // n x p
  bool tdist = false, dp = false, shared = false;
  Form form = Form::kFull;
  const double *held = nullptr;    // g: the norm eta is held at (NaN: free), or
                                   //   null (dp only; its coordinates then the direction)
  const int *free = nullptr;       // g: 1 the component's parameters vary
  const int *dofs = nullptr;       // g: 1 its degrees of freedom vary too
  const double *cache = nullptr;   // n x g log-densities of the components that
                                   //   do not vary, or null (every one evaluated)
  const double *w = nullptr;       // n row weights (g = 1), or null
};

// The number of coordinates of one factor, and of the whole vector.
idx ncoords(idx p, Form form);
idx climb_size(const Climb &c);

// out (1 + climb_size(c)) = the log-likelihood at coordinates v and its
// gradient in them, each entry formed as R/edge.R's vk_edge_loglik formed
// it from loglik's sums (the same bits).  Components that do not vary get
// a zero gradient, as do the degrees of freedom held.  Returns loglik's
// status (1: nothing written); a log-likelihood that is not finite is
// written alone.  Throws std::bad_alloc when scratch cannot be had.
int climb(const Climb &c, const double *v, double *out);

// ---- one skew-normal component with Omega profiled out ----------------------
//
// The weighted log-likelihood of one skew-normal component at mu and eta
// with Omega at its maximum given them, S = sum_i w_i r_i r_i' / sum w (r_i
// = x_i - mu), up to a constant: -(sum w) sum log diag(R) + sum_i w_i log
// Phi(q_i), R the upper factor of S, q_i = eta'r_i; and its gradient, in
// mu S^-1 sum_i w_i r_i - (sum_i w_i zeta_i) eta, in eta sum_i w_i zeta_i
// r_i, zeta = phi(q) / Phi(q).  Each term is formed as R/edge.R's
// vk_edge_profile_fit formed it (the reference BLAS products behind
// crossprod and %*%, R's long double sums), so the climb takes the same
// steps.
// out (profile_size(p)): the value, the gradient in mu (p) and in eta (p),
// S (p x p).  Returns 0, or 1 when S cannot be factorised (nothing else
// then written).  On the calling thread; throws std::bad_alloc when scratch
// cannot be had.
inline idx profile_size(idx p) { return 1 + 2 * p + p * p; }
int profile(idx n, idx p, const double *x, const double *w, const double *mu,
            const double *eta, double *out);

}  // namespace vk::edge

#endif
