// vkh_case.hpp -- one call of one routine: the counts, an argument buffer of
// exactly the extent the caller allocates for each argument, values made up
// for them (plausible, degenerate or hostile), and the checks that follow
// the call (inputs untouched, status from the routine's own table).
//
// Buffers are malloc'ed at their exact size (zero-length ones included), so
// AddressSanitizer and memcheck see any access outside them.
#ifndef VKH_CASE_HPP
#define VKH_CASE_HPP

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vkh_catalogue.hpp"

namespace vkh {

// ---- input decoding -------------------------------------------------------

struct Stream {
  const std::uint8_t *d = nullptr;
  std::size_t n = 0, pos = 0;
  Stream(const std::uint8_t *data, std::size_t size) : d(data), n(size) {}
  bool empty() const { return pos >= n; }
  // Past the end this returns 0 and leaves pos alone, so a short input decodes as if padded with
  // zeros instead of failing. An exhausted stream gives decode_params n = -2, p = g = -1, seed 0
  // and mode 0.
  std::uint8_t byte() { return pos < n ? d[pos++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  // Each byte is read in its own loop step, low byte first, which is the order in which encode
  // writes the seed.
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  // Eight bytes become the bit pattern of a double, so the input can spell out any NaN payload or
  // subnormal. memcpy does this without breaking the aliasing rules.
  double raw() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
    double x;
    std::memcpy(&x, &v, sizeof x);
    return x;
  }
};

// A splitmix64 generator whose whole state is s. It depends on the seed alone, so the same input
// rebuilds the same arguments when a failure is replayed.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and scales by 2^-53, giving an exactly representable value in [0, 1).
  // Zero can occur, one cannot.
  double unif() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double unif(double a, double b) { return a + (b - a) * unif(); }
  // A bound of zero or less gives 0 without drawing, so callers may pass a count that can be
  // empty.
  int below(int m) { return m > 0 ? static_cast<int>(next() % static_cast<std::uint64_t>(m)) : 0; }
  // Box-Muller with the cosine half only, at two draws per value. unif() can return 0, whose
  // logarithm is minus infinity; the floor of 1e-300 keeps the result finite, at most about 37.2
  // in size.
  double normal() {
    double u = unif(), v = unif();
    if (u < 1e-300) u = 1e-300;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  double rawbits() {
    std::uint64_t v = next();
    double x;
    std::memcpy(&x, &v, sizeof x);
    return x;
  }
};

// The hostile doubles: NaN, infinities, extremes, subnormals, the thresholds
// the routines compare against.
constexpr int kPalette = 40;
// Maps a selector, taken modulo kPalette, to one value. Slots 29 and 37 to 39 draw from rng and
// the others are constants, so the number of draws depends on the slot.
inline double special(int sel, Rng &rng) {
  switch (sel % kPalette) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return 1.0;
    case 3: return -1.0;
    case 4: return std::numeric_limits<double>::quiet_NaN();
    case 5: return HUGE_VAL;
    case 6: return -HUGE_VAL;
    case 7: return DBL_MAX;
    case 8: return -DBL_MAX;
    case 9: return DBL_MIN;
    case 10: return std::numeric_limits<double>::denorm_min();
    case 11: return -std::numeric_limits<double>::denorm_min();
    case 12: return 1e-300;
    case 13: return 1e300;
    case 14: return 1e-5;
    case 15: return 1e-7;
    case 16: return 2.0;
    case 17: return 2.0001;
    case 18: return 1.999;
    case 19: return 4.0;
    case 20: return 200.0;
    case 21: return 50.0;
    case 22: return 0.5;
    case 23: return -37.0;
    case 24: return -1e6;
    case 25: return 1e6;
    case 26: return 1e-4;
    case 27: return 0.1;
    case 28: return 3.0;
    // mutate handles this slot itself and takes the bits from the input; the random pattern here
    // serves the other callers.
    case 29: return rng.rawbits();
    case 30: return -std::numeric_limits<double>::quiet_NaN();
    case 31: return 1e-6;
    case 32: return -10.0;
    case 33: return 0.8;
    // The square, 1e308, still fits below DBL_MAX (about 1.8e308), but the sum of two such squares
    // overflows to infinity.
    case 34: return 1e154;
    case 35: return -1e-300;
    case 36: return 1e15;
    default: return rng.normal() * 1e3;
  }
}
// The integer counterpart of special, with 16 slots. Several values sit on the edges of a label or
// an index: g, g + 1, n and n + 1. Slots 13 to 15 give a value from -1 to g + 1, so -1 to 3 for g
// = 2.
inline int special_int(int sel, int g, int n, Rng &rng) {
  switch (sel % 16) {
    case 0: return 0;
    case 1: return -1;
    case 2: return 1;
    case 3: return g;
    case 4: return g + 1;
    case 5: return INT_MIN;
    case 6: return INT_MAX;
    case 7: return 3;
    case 8: return 2;
    case 9: return 10;
    case 10: return n;
    case 11: return n + 1;
    case 12: return static_cast<int>(rng.next());
    default: return rng.below(g + 3) - 1;
  }
}

// ---- the counts and codes of one call --------------------------------------

struct Params {
  int n = 20, p = 2, g = 2, covtype = 3, distr = 1, itmax = 5, niter = 2, fix = 0;
  double eps = 1e-6;
  std::uint32_t seed = 1;
  int mode = 0;  // 0 plausible, 1 degenerate, 2 plausible with hostile spots, 3 raw bits
};

// The order of the reads is the input format, and encode must mirror it. Thirteen bytes are taken
// here, after the routine byte read by the caller; whatever follows is left in the stream for
// mutate.
inline Params decode_params(Stream &s) {
  Params q;
  const std::uint8_t bn = s.byte();
  // Bytes below 200 give -2 to 39, the rest multiples of 8 from 0 to 440. Byte 32 gives 30, and
  // byte 205 gives 40.
  q.n = bn < 200 ? bn % 42 - 2 : (bn - 200) * 8;
  q.p = s.byte() % 8 - 1;
  q.g = s.byte() % 7 - 1;
  q.covtype = s.byte() % 8 - 1;
  q.distr = s.byte() % 7 - 1;
  q.itmax = s.byte() % 34 - 2;
  const std::uint8_t bf = s.byte();
  // One byte carries two settings: the low three bits give niter from -2 to 5, and the top bit
  // forces fix to 10. Otherwise bits 3 to 6 give fix modulo 12. Byte 0x84 decodes to niter 2 and
  // fix 10.
  q.niter = bf % 8 - 2;
  q.fix = (bf & 0x80) ? 10 : (bf >> 3) % 12;
  const std::uint8_t be = s.byte();
  // Seeded from the byte itself, so a palette slot that draws a random eps is repeatable and uses
  // up no further input.
  Rng tmp(be);
  q.eps = be < 128 ? 1e-6 : special(be, tmp);
  q.seed = s.u32();
  q.mode = s.byte() % 4;
  return q;
}

// Bytes of a fuzz input that decode to the given routine id and parameters
// (the seed corpus is written with this).
inline std::vector<std::uint8_t> encode(int id, const Params &q) {
  // Keeps the low eight bits, so a value outside the range of its field wraps silently instead of
  // being rejected.
  auto b = [](int v) { return static_cast<std::uint8_t>(v); };
  std::vector<std::uint8_t> out;
  // The target uses this byte as an index into its own filtered list of routines, modulo the
  // length of that list. It is therefore the position within the chosen groups, not Routine::id.
  out.push_back(b(id));
  // The round trip is exact for n from 0 to 39 and for multiples of 8 from 40 to 440. For n = 40
  // the byte is 205, which decodes to (205 - 200) * 8.
  out.push_back(q.n >= 0 && q.n < 40 ? b(q.n + 2) : b(200 + q.n / 8));
  out.push_back(b(q.p + 1));
  out.push_back(b(q.g + 1));
  out.push_back(b(q.covtype + 1));
  out.push_back(b(q.distr + 1));
  out.push_back(b(q.itmax + 2));
  // niter must lie in -2 to 5, or its sum spills into the bits of fix. With niter 2 and fix 3 the
  // byte is 4 + 24 = 28, and 28 % 8 - 2 and 28 >> 3 give both back.
  out.push_back(b(q.niter + 2 + (q.fix == 10 ? 0x80 : (q.fix % 12) << 3)));
  // Any byte below 128 selects that value; q.eps is not consulted, so another eps does not survive
  // encoding.
  out.push_back(0);  // eps 1e-6
  for (int i = 0; i < 4; ++i) out.push_back(b((q.seed >> (8 * i)) & 0xff));
  out.push_back(b(q.mode));
  return out;
}

// ---- argument buffers ------------------------------------------------------

struct Buf {
  Role role;
  std::size_t count = 0;  // elements
  std::size_t bytes = 0;
  void *p = nullptr;
  Buf(Role r, std::size_t cnt) : role(r), count(cnt) {
    // A function argument takes an int cell, because the buffer holds only the selector that conv
    // turns into a pointer. A double passed by value still gets a double cell of its own.
    bytes = cnt * (info(r).type == T::I || info(r).type == T::F ? sizeof(int) : sizeof(double));
    p = std::malloc(bytes);  // exact size, also for zero elements
    if (!p) std::abort();
  }
  // The block has one owner, and a copy would free it twice.
  Buf(const Buf &) = delete;
  Buf &operator=(const Buf &) = delete;
  // Clearing the source makes its destructor free a null pointer, which does nothing. Being
  // noexcept and the only way to transfer a Buf, it is what a growing vector uses.
  Buf(Buf &&o) noexcept : role(o.role), count(o.count), bytes(o.bytes), p(o.p) { o.p = nullptr; }
  ~Buf() { std::free(p); }
  // Neither accessor checks the type. Dereference only the one that matches info(role).type, since
  // an int buffer is too small to be read as doubles.
  double *d() const { return static_cast<double *>(p); }
  int *i() const { return static_cast<int *>(p); }
};

// Gives element counts, not bytes. For p = 3 and g = 2, PPG is 18.
inline std::size_t extent(Ext e, const Params &q) {
  // Negative counts are taken as zero before the conversion to size_t, where they would wrap to
  // huge values. The routine itself still receives the negative count, as make_case stores q.n,
  // q.p and q.g unchanged.
  const std::size_t n = q.n > 0 ? q.n : 0, p = q.p > 0 ? q.p : 0, g = q.g > 0 ? q.g : 0,
                    it = q.itmax > 0 ? q.itmax : 0;
  switch (e) {
    case Ext::One: return 1;
    case Ext::Two: return 2;
    case Ext::N: return n;
    case Ext::P: return p;
    case Ext::G: return g;
    case Ext::NP: return n * p;
    case Ext::PG: return p * g;
    case Ext::PPG: return p * p * g;
    case Ext::NG: return n * g;
    case Ext::PP: return p * p;
    case Ext::It: return it;
  }
  return 0;
}

// The order of use is make_case, mutate, snapshot, call, check. args runs parallel to rt->roles,
// so an index found in one is valid in the other.
struct Case {
  const Routine *rt = nullptr;
  Params q;
  std::vector<Buf> args;
  std::vector<std::vector<unsigned char>> before;  // copies taken by snapshot()
  int status_in = 0;

  // Returns the first buffer with the role, or null if the routine has none. The pointer refers
  // into args and is invalid once that vector reallocates.
  Buf *first(Role role) {
    for (Buf &b : args)
      if (b.role == role) return &b;
    return nullptr;
  }
  std::vector<void *> pointers() const {
    std::vector<void *> v;
    for (const Buf &b : args) v.push_back(b.p);
    return v;
  }
  // Take it after the last change to the arguments and just before call(). Taken earlier, it would
  // make check() blame the routine for changes the harness made; without it no input is compared
  // at all.
  void snapshot() {
    before.clear();
    for (const Buf &b : args) {
      const unsigned char *c = static_cast<const unsigned char *>(b.p);
      // Outputs are copied too, which keeps before[k] lined up with args[k].
      before.emplace_back(c, c + b.bytes);
    }
    const int s = rt->status_arg();
    status_in = s >= 0 ? *args[s].i() : 0;
  }
  void call() {
    // The array only has to live through the call: thunk reads one cell pointer per parameter from
    // it, by position.
    std::vector<void *> v = pointers();
    rt->call(v.data());
  }
  int status() const {
    const int s = rt->status_arg();
    return s >= 0 ? *args[s].i() : 0;
  }
  // Empty when the call kept its contract as far as can be seen from outside.
  std::string check() const {
    // Findings are appended, so one run reports all modified inputs together with a bad status.
    std::string msg;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const Buf &b = args[k];
      if (info(b.role).dir != Dir::In || k >= before.size()) continue;
      // The comparison is by bytes because the inputs may hold NaN, which is unequal to itself. It
      // also notices 0.0 turning into -0.0. Empty buffers are skipped, as the data pointer of an
      // empty copy may be null.
      if (b.bytes && std::memcmp(before[k].data(), b.p, b.bytes) != 0)
        msg += "input argument " + std::to_string(k + 1) + " (" + info(b.role).name +
               ") was modified; ";
    }
    const int s = rt->status_arg();
    if (s >= 0) {
      const int v = *args[s].i();
      // Running out of memory is accepted from any routine. The incoming value passes only for a
      // routine marked keeps, or if it happens to be among its codes.
      bool ok = v == VELKORA_ENOMEM || (rt->keeps && v == status_in);
      for (int c : rt->codes) ok = ok || v == c;
      if (!ok)
        msg += "status " + std::to_string(v) + " is not one this routine reports (came in as " +
               std::to_string(status_in) + "); ";
    }
    return msg;
  }
};

// ---- values ---------------------------------------------------------------

namespace detail {

// Fills a p by p column-major matrix with B'B / p plus a ridge on the diagonal. The product has no
// negative eigenvalue and the ridge is at least 0.2, so the result is positive definite, until
// mode 1 spoils it in one of six ways.
inline void spd(double *a, std::size_t p, Rng &rng, int mode) {
  if (!p) return;
  std::vector<double> b(p * p);
  for (double &v : b) v = rng.normal();
  const double ridge = rng.unif(0.2, 2.0);
  for (std::size_t c = 0; c < p; ++c)
    for (std::size_t r = 0; r < p; ++r) {
      double s = 0;
      for (std::size_t k = 0; k < p; ++k) s += b[k + r * p] * b[k + c * p];
      a[r + c * p] = s / static_cast<double>(p) + (r == c ? ridge : 0.0);
    }
  if (mode == 1) {
    switch (rng.below(6)) {
      case 0:  // rank one
        for (std::size_t c = 0; c < p; ++c)
          for (std::size_t r = 0; r < p; ++r) a[r + c * p] = b[r] * b[c];
        break;
      case 1:  // zero
        for (std::size_t k = 0; k < p * p; ++k) a[k] = 0.0;
        break;
      case 2:  // a tiny or negative variance
        // A step of p + 1 walks down the diagonal: with p = 3, position 1 * 4 is row 1, column 1.
        a[rng.below(static_cast<int>(p)) * (p + 1)] = rng.below(2) ? 1e-7 : -3.0;
        break;
      case 3:  // a zero row and column
      {
        const std::size_t z = rng.below(static_cast<int>(p));
        for (std::size_t k = 0; k < p; ++k) a[z + k * p] = a[k + z * p] = 0.0;
        break;
      }
      case 4:  // garbage below the diagonal
        // Only the strict lower triangle is hit. A routine that reads just the upper triangle sees
        // an ordinary matrix, while one that reads both meets NaN.
        for (std::size_t c = 0; c < p; ++c)
          for (std::size_t r = c + 1; r < p; ++r)
            a[r + c * p] = std::numeric_limits<double>::quiet_NaN();
        break;
      default:  // huge scale
        // Each entry stays finite, but a product of two is of the order of 1e400, far beyond
        // DBL_MAX, so a determinant can overflow.
        for (std::size_t k = 0; k < p * p; ++k) a[k] *= 1e200;
    }
  }
}

}  // namespace detail

// Makes up the arguments of one call of rt under q.
inline Case make_case(const Routine &rt, const Params &q) {
  // Values are made in three steps that depend on each other: independent arguments, then sums
  // derived from them, then hostile values on top. All steps share one generator, so adding or
  // moving a draw changes the values that existing inputs produce after it.
  Case c;
  c.rt = &rt;
  c.q = q;
  // The seed fills bits 0 to 31 and the id starts at bit 40, so the two do not overlap and
  // routines given the same seed get different values.
  Rng rng(q.seed ^ (static_cast<std::uint64_t>(rt.id) << 40));
  const std::size_t n = extent(Ext::N, q), p = extent(Ext::P, q), g = extent(Ext::G, q);
  const int mode = q.mode;
  for (Role role : rt.roles) c.args.emplace_back(role, extent(info(role).ext, q));

  // centres of the simulated groups
  const std::size_t gc = g ? g : 1;
  // gc and the size here are at least 1 even for empty counts, which keeps the later i % gc from
  // dividing by zero.
  std::vector<double> centre(gc * (p ? p : 1));
  for (double &v : centre) v = rng.normal() * 3.0;

  // In mode 2 about one value in ten is replaced from the palette; in mode 3 each one becomes
  // random bits.
  auto hostile = [&](double v) {
    if (mode == 2 && rng.below(10) == 0) return special(rng.below(kPalette), rng);
    if (mode == 3) return rng.rawbits();
    return v;
  };
  // Each row holds positive weights scaled to sum to 1, stored n by g. In mode 1 some rows go
  // wholly to the first group, and half the time the last group is emptied, so rows may no longer
  // sum to 1.
  auto fill_tau = [&](double *t) {
    for (std::size_t i = 0; i < n; ++i) {
      double s = 0;
      for (std::size_t k = 0; k < g; ++k) s += (t[i + k * n] = std::exp(rng.normal()));
      for (std::size_t k = 0; k < g; ++k) t[i + k * n] /= s;
      if (mode == 1 && g > 1 && rng.below(3) == 0)
        for (std::size_t k = 0; k < g; ++k) t[i + k * n] = k == 0 ? 1.0 : 0.0;
    }
    if (mode == 1 && g && rng.below(2))
      for (std::size_t i = 0; i < n; ++i) t[i + (g - 1) * n] = 0.0;
  };

  // pass 1: everything that does not derive from other arguments
  for (Buf &b : c.args) {
    double *d = b.d();
    int *iv = b.i();
    const Fill f = info(b.role).fill;
    switch (f) {
      case Fill::Data:
        for (std::size_t i = 0; i < n; ++i) {
          // Observation i comes from group i % gc, the rule Labels follows as well, so plausible
          // labels agree with the data.
          const std::size_t k = i % gc;
          for (std::size_t j = 0; j < p; ++j) d[i + j * n] = centre[k + j * gc] + rng.normal();
        }
        if (mode == 1) {
          for (std::size_t j = 0; j < p; ++j)
            if (rng.below(3) == 0)
              for (std::size_t i = 0; i < n; ++i) d[i + j * n] = 1.5;  // constant column
          // Starts at 1 because each duplicate copies the row above; neighbouring hits build
          // longer runs of equal rows.
          for (std::size_t i = 1; i < n; ++i)
            if (rng.below(3) == 0)
              for (std::size_t j = 0; j < p; ++j) d[i + j * n] = d[i - 1 + j * n];  // duplicate
        }
        break;
      case Fill::CountN: *iv = q.n; break;
      case Fill::CountP: *iv = q.p; break;
      case Fill::CountG: *iv = q.g; break;
      case Fill::Cov: *iv = q.covtype; break;
      case Fill::Distr: *iv = q.distr; break;
      case Fill::Itmax: *iv = q.itmax; break;
      case Fill::Niter: *iv = q.niter; break;
      case Fill::Fix: *iv = q.fix; break;
      case Fill::Eps: *d = q.eps; break;
      case Fill::Upper: *d = mode == 1 ? special(rng.below(kPalette), rng) : (rng.below(2) ? 200.0 : 50.0); break;
      case Fill::Pro:
        for (std::size_t k = 0; k < g; ++k) d[k] = 1.0 / static_cast<double>(g);
        // The proportions then no longer sum to 1: for g = 2 they may become 0.5 and -0.5.
        if (mode == 1 && g) d[rng.below(static_cast<int>(g))] = rng.below(2) ? 0.0 : -0.5;
        break;
      case Fill::Mu:
        for (std::size_t k = 0; k < g; ++k)
          for (std::size_t j = 0; j < p; ++j)
            d[j + k * p] = mode == 1 && rng.below(2) ? 0.0 : centre[k + j * gc] + 0.3 * rng.normal();
        break;
      case Fill::Sigma:
        for (std::size_t k = 0; k < g; ++k) detail::spd(d + k * p * p, p, rng, mode);
        break;
      case Fill::Dof:
        for (std::size_t k = 0; k < g; ++k) {
          d[k] = rng.unif(2.5, 30.0);
          if (mode == 1 && rng.below(2)) {
            const double odd[] = {0.0, -1.0, 1.0, 2.0, 1e10, 1e-300, 2.0001, 1e300};
            d[k] = odd[rng.below(8)];
          }
        }
        break;
      case Fill::Delta:
        for (std::size_t k = 0; k < b.count; ++k)
          d[k] = mode == 1 ? (rng.below(2) ? 0.0 : 1e3 * rng.normal()) : rng.normal();
        break;
      case Fill::Tau: fill_tau(d); break;
      case Fill::LogDen:
        for (std::size_t k = 0; k < b.count; ++k) {
          d[k] = -5.0 + 3.0 * rng.normal();
          if (mode == 1 && rng.below(4) == 0) d[k] = rng.below(2) ? 0.0 : -HUGE_VAL;
        }
        break;
      case Fill::Weight:
        for (std::size_t k = 0; k < b.count; ++k)
          d[k] = mode == 1 && rng.below(4) == 0 ? 0.0 : rng.unif(0.2, 3.0);
        break;
      case Fill::Junk:
        // A routine that reads such a cell before writing it works with -7.25 or NaN, which tends
        // to show in its results.
        for (std::size_t k = 0; k < b.count; ++k) d[k] = rng.below(2) ? -7.25 : std::nan("7");
        break;
      case Fill::JunkI:
        for (std::size_t k = 0; k < b.count; ++k) iv[k] = -77;
        break;
      case Fill::Labels:
        for (std::size_t i = 0; i < n; ++i) {
          iv[i] = static_cast<int>(i % gc) + 1;
          if (mode == 1 && rng.below(4) == 0) iv[i] = special_int(rng.below(16), q.g, q.n, rng);
          // Labels are integers, so the last pass over double arrays does not touch them; modes 2
          // and 3 spoil them here instead. For g = 2 the replacements run from -1 to 4.
          if (mode >= 2 && rng.below(8) == 0) iv[i] = rng.below(q.g + 4) - 1;
        }
        break;
      case Fill::Status: {
        // Five of the eight values are nonzero, so a routine that fails to set its status is
        // likely to be seen by check().
        const int in[] = {0, 0, 0, 7, 3, 1, -1, 5};
        *iv = in[rng.below(8)];
        break;
      }
      case Fill::DofFlag:
        for (std::size_t k = 0; k < g; ++k)
          iv[k] = mode == 1 ? special_int(rng.below(16), q.g, q.n, rng) : (rng.below(3) ? 1 : 3);
        break;
      case Fill::Spd: detail::spd(d, p, rng, mode); break;
      case Fill::Values:
        for (std::size_t k = 0; k < b.count; ++k) {
          d[k] = std::round(rng.normal() * 4.0) * 0.5;  // ties are common
          if (mode == 1 && rng.below(4) == 0) d[k] = std::numeric_limits<double>::quiet_NaN();
        }
        break;
      case Fill::Index:
        for (std::size_t k = 0; k < b.count; ++k) iv[k] = static_cast<int>(k);
        break;
      case Fill::RepVal: *d = mode == 1 ? special(rng.below(kPalette), rng) : 1e-4; break;
      case Fill::Scalar: *d = mode == 1 ? special(rng.below(kPalette), rng) : rng.normal() * 3.0; break;
      case Fill::Coef: {
        const double a = rng.unif(0.1, 1.0);
        d[0] = a;
        // Places the root of test function 0, c[0] * x + c[1], at 1 plus the drawn fraction. With
        // a = 0.5 and a draw of 0.2, d[1] is -0.6 and the root is 1.2.
        d[1] = -a * (1.0 + rng.unif(0.005, 0.5));
        break;
      }
      case Fill::Tol: *d = mode == 1 ? special(rng.below(kPalette), rng) : 0.001; break;
      // Mode 1 covers limits from -5 to 64, so zero and negative ones are tried too.
      case Fill::Maxit: *iv = mode == 1 ? rng.below(70) - 5 : 30; break;
      case Fill::Func: *iv = rng.below(kTestFunctions); break;
      // These wait for the second pass, as their sources may come later in the argument list.
      case Fill::SumTau:
      case Fill::GSum:
      case Fill::DofConst:
        break;
    }
  }
  // pass 2: sums consistent with the weights handed in the same call
  const Buf *tau = nullptr, *w = nullptr;
  // Only the first weight array of each kind is used, even if the routine takes several.
  for (const Buf &b : c.args) {
    if (!tau && info(b.role).fill == Fill::Tau) tau = &b;
    if (!w && info(b.role).fill == Fill::Weight) w = &b;
  }
  std::vector<double> sumtau(g, 0.0);
  for (std::size_t k = 0; k < g; ++k) {
    double s = 0;
    // Without a tau argument each observation counts 1/g, so 20 observations in 2 groups give 10
    // each. With g = 0 the outer loop does not run and nothing is divided.
    for (std::size_t i = 0; i < n; ++i) s += tau ? tau->d()[i + k * n] : 1.0 / static_cast<double>(g);
    sumtau[k] = s;
  }
  for (Buf &b : c.args) {
    double *d = b.d();
    switch (info(b.role).fill) {
      case Fill::SumTau:
        for (std::size_t k = 0; k < g; ++k) d[k] = sumtau[k];
        // With no weights to agree with, the sums are drawn freely, and may exceed n by up to 3.
        if (!tau)
          for (std::size_t k = 0; k < g; ++k) d[k] = rng.unif(0.0, static_cast<double>(n) + 3.0);
        break;
      case Fill::GSum:
        for (std::size_t k = 0; k < g; ++k) {
          double s = 0;
          // A missing array counts as 1, so with neither present the sum is simply n.
          for (std::size_t i = 0; i < n; ++i)
            s += (tau ? tau->d()[i + k * n] : 1.0) * (w ? w->d()[i + k * n] : 1.0);
          d[k] = s;
        }
        break;
      case Fill::DofConst:
        for (std::size_t k = 0; k < g; ++k) d[k] = -sumtau[k] * (1.0 + rng.unif(0.005, 0.5));
        break;
      default:
        break;
    }
  }
  // hostile spots and raw bits over the double arrays that carry values
  if (mode >= 2)
    for (Buf &b : c.args) {
      const Fill f = info(b.role).fill;
      // Integer and selector buffers must be left out: writing doubles into them would run past
      // their int-sized cells.
      if (info(b.role).type != T::D && info(b.role).type != T::V) continue;
      if (f == Fill::Eps || f == Fill::Junk || f == Fill::Coef) continue;
      // This runs after the sums were formed, so in modes 2 and 3 a sum may disagree with the
      // weights it came from.
      for (std::size_t k = 0; k < b.count; ++k) b.d()[k] = hostile(b.d()[k]);
    }
  return c;
}

// Applies the mutation records left in the stream: (argument, element,
// value) triples that put a chosen hostile value anywhere.
inline void mutate(Case &c, Stream &s) {
  Rng rng(c.q.seed + 77);
  // A record is four bytes: argument, two for the element, selector. Selector 255 on an integer
  // takes four more, and palette slot 29 on a double takes eight more. A record cut short is
  // completed with zeros.
  while (!s.empty()) {
    const std::size_t a = s.byte() % (c.args.empty() ? 1 : c.args.size());
    const std::uint16_t e = s.u16();
    const std::uint8_t sel = s.byte();
    if (c.args.empty()) return;
    Buf &b = c.args[a];
    const Fill f = info(b.role).fill;
    // the counts fix the extents the caller allocated: never changed
    if (!b.count || f == Fill::CountN || f == Fill::CountP || f == Fill::CountG ||
        f == Fill::Itmax)
      continue;
    // The element wraps to the buffer: 10 in a buffer of 4 hits element 2. No record can write
    // outside it.
    const std::size_t k = e % b.count;
    const T t = info(b.role).type;
    if (t == T::I || t == T::F) {
      b.i()[k] = sel == 255 ? static_cast<int>(s.u32()) : special_int(sel, c.q.g, c.q.n, rng);
    } else {
      // Selectors 29, 69, 109, 149, 189 and 229 all land on the raw slot.
      b.d()[k] = sel % kPalette == 29 ? s.raw() : special(sel, rng);
    }
  }
}

}  // namespace vkh

#endif
