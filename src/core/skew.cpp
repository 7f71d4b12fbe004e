// skew.cpp -- the factorisation of a skew component (skew.hpp).
#include "skew.hpp"

#include "blas.hpp"

namespace vk::skew {

int factorise(int p, const double *sig, const double *del, Scratch &s,
              double *det_omega) {
  const idx pp = ext(p);
  double *S = s.S.data(), *Om = s.Om.data();
  for (idx c = 0; c < pp; ++c)
    for (idx r = 0; r <= c; ++r) S[r + c * pp] = sig[r + c * pp];

  double det = 0.0;
  int info = 0, nrep = 0;
  inverse3(S, s.Fs.data(), &det, p, &info, &nrep, s.rep.data(), s.inv);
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

  for (idx c = 0; c < pp; ++c)
    for (idx r = 0; r <= c; ++r) Om[r + c * pp] = S[r + c * pp] + del[r] * del[c];

  inverse3(Om, s.Fo.data(), det_omega, p, &info, &nrep, s.rep.data(), s.inv);
  if (info != 0) return 22;

  blas::copy(p, del, 1, s.dk.data(), 1);
  blas::gemv_n(p, p, 1.0, s.Fo.data(), p, s.dk.data(), 1, 0.0, s.u.data(), 1);
  return 0;
}

}  // namespace vk::skew
