// skew.cpp -- the factorisation of a skew component (skew.hpp).
#include "skew.hpp"

#include "blas.hpp"

namespace vk::skew {

namespace {

// Must add up the same pieces that the Scratch constructor takes from the arena: four p x p
// matrices, two p-vectors, p ints, the two nested scratches and two block arrays. A new array
// needs a term here too.
std::size_t bytes(idx p) {
  std::size_t b = 0;
  for (int m = 0; m < 4; ++m) b = Arena::add(b, Arena::part<double>(p * p));
  b = Arena::add(b, Arena::add(Arena::part<double>(p), Arena::part<double>(p)));
  b = Arena::add(b, Arena::part<int>(p));
  b = Arena::add(b, Arena::add(InverseScratch::parts(p), kern::MahalScratch::parts(p)));
  return Arena::add(b, Arena::add(Arena::part<double>(kern::kBlock),
                                  Arena::part<double>(kern::kBlock)));
}

}  // namespace

// Members initialise in declaration order, so mem exists before anything is taken from it.
Scratch::Scratch(idx p)
    : mem(bytes(p)), S(mem.take<double>(p * p)), Om(mem.take<double>(p * p)),
      Fs(mem.take<double>(p * p)), Fo(mem.take<double>(p * p)),
      u(mem.take<double>(p)), dk(mem.take<double>(p)), rep(mem.take<int>(p)),
      inv(mem, p), ms(mem, p), d(mem.take<double>(kern::kBlock)),
      e(mem.take<double>(kern::kBlock)) {}

int factorise(int p, const double *sig, const double *del, Scratch &s,
              double *det_omega) {
  const idx pp = ext(p);
  double *S = s.S, *Om = s.Om;
  for (idx c = 0; c < pp; ++c)
    for (idx r = 0; r <= c; ++r) S[r + c * pp] = sig[r + c * pp];

  double det = 0.0;
  int info = 0, nrep = 0;
  // Only info, nrep and s.rep are used afterwards; this determinant is dropped.
  inverse3(S, s.Fs, &det, p, &info, &nrep, s.rep, s.inv);
  if (info != 0) return 11;

  // Repaired variables: row and column cleared, the fixed variance put on
  // the diagonal (lower triangle included, harmless: never read).
  for (int r = 0; r < nrep && r < p; ++r) {
    const idx v = s.rep[r];
    if (v < 0 || v >= pp) continue;
    for (idx j = 0; j < pp; ++j) {
      S[v + j * pp] = 0.0;
      S[j + v * pp] = 0.0;
    }
    S[v + v * pp] = kRepairVar;
  }

  // Built from the repaired S, so a repaired variable with del 2 gets diagonal kRepairVar + 4, and
  // its off-diagonals are the del products alone.
  for (idx c = 0; c < pp; ++c)
    for (idx r = 0; r <= c; ++r) Om[r + c * pp] = S[r + c * pp] + del[r] * del[c];

  // Reuses nrep and s.rep, so the repairs to S must be finished first.
  inverse3(Om, s.Fo, det_omega, p, &info, &nrep, s.rep, s.inv);
  if (info != 0) return 22;

  blas::copy(p, del, 1, s.dk, 1);
  // Beta 0 means u left from an earlier component does not enter the result.
  blas::gemv_n(p, p, 1.0, s.Fo, p, s.dk, 1, 0.0, s.u, 1);
  return 0;
}

}  // namespace vk::skew
