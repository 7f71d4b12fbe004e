// getcov.hpp -- internal entry point of the scale-matrix structures (same
// arithmetic as getcov_).  Works in place and needs no scratch, so it
// cannot fail.
//
// Stable interface: other subsystems rely on this signature.
#ifndef VELKORA_GETCOV_HPP
#define VELKORA_GETCOV_HPP

#include "frame.hpp"

namespace vk {

// Impose structure covtype (1..5) on sigma (p x p x g, both triangles filled
// on entry and on exit), pooling with weights sumtau and divisor n for the
// shared structures 1 and 2.  Any other code, p < 1 or g < 1: sigma is left
// bit for bit unchanged.
void getcov(double *sigma, const double *sumtau, int n, int p, int g,
            int covtype);

}  // namespace vk

#endif
