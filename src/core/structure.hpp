// structure.hpp -- the scale-matrix structures (covtype) as one descriptor:
// what a structure is (diagonal or not, pooled across components or not),
// how many free parameters its scale matrices have, and its one step, the
// structure imposed on the scale matrices after an M-step (getcov).  The
// M-steps, the shard finish and the model counts read these instead of
// testing covtype codes.
#ifndef VELKORA_CORE_STRUCTURE_HPP
#define VELKORA_CORE_STRUCTURE_HPP

#include <cstdint>

#include "getcov.hpp"

namespace vk {

struct Structure {
  int code;       // covtype: 1 common, 2 common diagonal, 3 unrestricted,
                  // 4 diagonal, 5 spherical; any other: imposes nothing
  bool known;     // one of the five
  bool diagonal;  // only the diagonals are estimated (the rest is zero)
  bool pooled;    // one matrix shared by all components
  bool scalar;    // a multiple of the identity per component

  // Free parameters of the g scale matrices in p variables (64 bits: no
  // intermediate product overflows); 0 for an unknown code.
  std::int64_t free_parameters(std::int64_t p, std::int64_t g) const {
    if (!known) return 0;
    const std::int64_t per = scalar ? 1 : diagonal ? p : p * (p + 1) / 2;
    return pooled ? per : g * per;
  }

  // The structure step: the structure imposed on sigma (p x p x g, both
  // triangles), pooling with weights sumtau and divisor n; nothing for
  // code 3 or an unknown code.
  void apply(double *sigma, const double *sumtau, int n, int p, int g) const {
    getcov(sigma, sumtau, n, p, g, code);
  }
};

// The descriptor of covtype (an unknown code gives a structure that
// imposes nothing, is not diagonal and has no free parameters).
inline Structure structure(int covtype) {
  switch (covtype) {
    case 1: return {1, true, false, true, false};
    case 2: return {2, true, true, true, false};
    case 3: return {3, true, false, false, false};
    case 4: return {4, true, true, false, false};
    case 5: return {5, true, true, false, true};
    default: return {covtype, false, false, false, false};
  }
}

}  // namespace vk

#endif
