// mygammln_, mydigamma_, mydnorm_, mvphin_, mvphit_, dnbypn_ -- special
// functions behind one pointer-argument form, each returning its value.
// They forward to R's mathematics library with fixed extra arguments
// (mean 0, sd 1, lower tail, not logged); dnbypn_ is phi/Phi with the
// constant 37 at and below -37.
#include "frame.hpp"
#include "special.hpp"

extern "C" VK_API double mygammln_(double *x) {
  return vk::special::gammln(*x);
}

extern "C" VK_API double mydigamma_(double *x) {
  return vk::special::digamma(*x);
}

extern "C" VK_API double mydnorm_(double *x) { return vk::special::dnorm(*x); }

extern "C" VK_API double mvphin_(double *x) { return vk::special::phin(*x); }

extern "C" VK_API double mvphit_(double *x, double *df) {
  return vk::special::phit(*x, *df);
}

extern "C" VK_API double dnbypn_(double *x) {
  return vk::special::dnbypn(*x);
}
