// families.hpp -- the one dispatch from a distr code to the family type:
// the list of families, each declared in its own header (family.hpp says
// what a family type holds).  A new family is its header, its exported
// shells and one more entry in kFamilies' list below.
#ifndef VELKORA_FRONTENDS_FAMILIES_HPP
#define VELKORA_FRONTENDS_FAMILIES_HPP

#include <cstdint>

#include "../normal/normal.hpp"
#include "../skewnormal/skewnormal.hpp"
#include "../skewt/skewt.hpp"
#include "../t/t.hpp"
#include "structure.hpp"

namespace vk {

template <class F>
struct Tag {
  using type = F;
};

template <class... F>
struct FamilyList {
  // Calls f(Tag<F>{}) for the family whose kCode is distr; false (f not
  // called) for an unknown code.
  template <class Fn>
  static bool with(int distr, Fn &&f) {
    return ((distr == F::kCode ? (f(Tag<F>{}), true) : false) || ...);
  }
};

using Families = FamilyList<normal::Family, t::Family, skewnormal::Family, skewt::Family>;

template <class Fn>
bool with_family(int distr, Fn &&f) {
  return Families::with(distr, static_cast<Fn &&>(f));
}

// Free parameters of a model of family distr with structure st, a 32-bit
// count formed in 64 bits (for any model whose arrays fit the calling
// frame the value fits in 32 bits).  An unknown structure counts the
// family's own parameters alone, an unknown family those of the
// proportions, locations and scale matrices.
inline int free_parameters(int distr, const Structure &st, int g, int p) {
  const std::int64_t G = g, P = p;
  std::int64_t d = st.known ? (G - 1) + G * P + st.free_parameters(P, G) : 0;
  with_family(distr, [&](auto tag) { d += G * decltype(tag)::type::extra_parameters(p); });
  return static_cast<int>(d);
}

}  // namespace vk

#endif
