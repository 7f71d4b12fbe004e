// shards.hpp -- internal entry points of the fits over shards (R/shards.R),
// registered by init.cpp and never exported: the .C routines below, and the
// rows a worker holds between iterations (vk::shard::Held, reached through
// init.cpp's .Call entry points).
//
// A fit over shards runs the iterations of the family's EM driver with the
// observations split over workers.  Per iteration each worker runs the
// family's E-step on its own rows at the parameters the caller sends and
// forms the per-component sums of the M-step (vk_shard_sums); the caller
// adds the workers' sums in shard order and finishes the M-step
// (vk_shard_finish).  Nothing that travels grows with the number of rows.
//
// Layouts (distr 1 normal, 2 t, 3 skew-normal, 4 skew-t):
//   par   pro (g), mu (p x g), sigma (p x p x g), dof (g), delta (p x g),
//         every block present whatever the family (unused ones zero).
//   sums  loglik (1), sumtau (g), the E-step's sums the family names
//         (kShardSums), then its M-step sums (shard_msums); for the four
//         families (vk_shard_size gives the length):
//         normal       sumtau, locsum (p g), scatter about the entry mu
//                      (p p g, upper triangles)
//         t            sumtau, sumtauw, dofconst, locsum, scatter
//         skew-normal  sumtau, sumew2, sum tau ew, msum, dsum, scatter
//         skew-t       sumtau, sumeweight, sumeweightu2, dofconst, msum,
//                      dsum, scatter (the M-step's own, about entry values)
//         Every entry is a sum over the observations, so the sums of
//         several shards add.
//
// The caller's M-step is the family's own (its shard_finish hook runs the
// same code as its M-step from where the sums are formed).  Where that
// M-step forms its scatter about the new locations (normal, t,
// skew-normal), the workers form it about the entry ones and the family's
// M-step moves it to the new ones by the exact identity
//   sum w (x - m)(x - m)' = sum w (x - a)(x - a)' - W (m - a)(m - a)',
// m the w-weighted mean and W = sum w (and its skew-normal analogue), so
// one exchange serves an iteration.
#ifndef VELKORA_FRONTENDS_SHARDS_HPP
#define VELKORA_FRONTENDS_SHARDS_HPP

#include "frame.hpp"

extern "C" {
// *size = the length of the sums of family *distr with *p variables and *g
// components (0 for an unknown family).
void vk_shard_size(int *distr, int *p, int *g, int *size);
// One worker's share of an iteration: the E-step of family *distr at par on
// the n rows of x, then the sums above into sums.  *status: 0, the E-step's
// code plus 10 (12, 13) as the EM drivers report it, 99 (scratch), or -1
// (unknown family).  When *keep is 1, the posterior probabilities (n x g)
// are written into tau (else tau is not touched and may have length 1).
void vk_shard_sums(int *distr, double *x, int *n, int *p, int *g,
                   double *par, double *sums, int *keep, double *tau,
                   int *status);
// The caller's share: par (the entry parameters of the iteration) replaced
// by the M-step's result from the added sums of all N observations, with
// the family's structure step and degrees-of-freedom update, exactly as the
// driver's iteration ends.  *status: 0, 99 (scratch) or -1 (unknown
// family or bad counts; par untouched).
void vk_shard_finish(int *distr, int *n, int *p, int *g, int *covtype,
                     double *sums, double *par, int *status);

// *stop = 1 when the R layer's stopping rule (em.hpp, Rule::aitken) holds
// after iteration *iter (1-based) of the trace lktrace, else 0.
void vk_shard_settled(double *lktrace, int *iter, double *eps, int *stop);
}

namespace vk::shard {

// A worker's shard in standardised units, held for the iterations of its
// fits so that no iteration copies the rows or obtains fresh scratch: the
// rows in pieces (each a column-major block of its own rows, so a piece is
// what vk_shard_sums takes), and the n x g work arrays of the E-step, sized
// for the largest piece and kept from one call to the next.  The E-step
// writes every element of them it reads, so what an earlier call left
// there is never read; the sums are those of vk_shard_sums over each piece
// added in piece order, bit for bit.  Not copyable; the constructor and
// sums() throw std::bad_alloc when scratch cannot be obtained.
class Held {
 public:
  // The n x p column-major rows z in pieces of rows[0], rows[1], ...
  // (npieces counts adding up to n, each at least 1).
  Held(const double *z, idx n, idx p, const int *rows, idx npieces);
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

  idx n() const { return n_; }
  idx p() const { return p_; }
  idx pieces() const { return npieces_; }
  idx piece_rows(idx j) const { return at_[j + 1] - at_[j]; }

  // The sums of one iteration of family distr with g components at par
  // (packed, shards.hpp), into sums (vk_shard_size entries); when tau is
  // not null, the posterior probabilities of all n rows (n x g) too.  The
  // status of vk_shard_sums: 0, the E-step's code plus 10, 99 or -1.
  int sums(int distr, idx g, double *par, double *sums, double *tau);
  // Piece j's rows (piece_rows(j) x p, column-major) into out.
  void piece(idx j, double *out) const;

 private:
  idx n_, p_, npieces_;
  Buffer<idx> at_;       // first row of each piece, then n
  Buffer<double> z_;     // the pieces, one after another
  idx g_ = 0;            // components the scratch below is sized for
  int arrays_ = 0;       // n x g arrays held (tau and the work arrays)
  Buffer<double> col_[5], part_, pro_;
};

}  // namespace vk::shard

#endif
