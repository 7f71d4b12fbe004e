// vkh_catalogue.hpp -- every exported routine with the role of each of its
// arguments, the status codes it may write and a type-checked way to call it
// with an array of argument buffers.
//
// The routines themselves are their declarations in inst/include/: an entry names
// a declared function (anything else does not compile), its argument types
// and count are read from that declaration, and library_exports_test.cpp
// checks that every declared routine (velkora_routines.inc) has exactly one
// entry whose roles agree with its declaration.  The position of an entry is its
// id in fuzz inputs, so seeds keep meaning the same routine: add new
// routines at the end of their group.
#ifndef VKH_CATALOGUE_HPP
#define VKH_CATALOGUE_HPP

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"
#include "vkh_roles.hpp"

namespace vkh {

// One bit per group, so a mask can ask for several at once: kZero | kDensity is 8 + 16 = 24, and
// ~0u takes every group. seedgen reads such a mask as a plain number from its command line, so
// renumbering a bit changes what an existing mask selects.
enum Group : unsigned {
  kFactor = 1u << 0,     // factorisation, repair, sorting
  kPosterior = 1u << 1,  // posterior probabilities, partitions, structures
  kSpecial = 1u << 2,    // special-function wrappers
  kZero = 1u << 3,       // degrees of freedom and the zero finder
  kDensity = 1u << 4,
  kEStep = 1u << 5,
  kMStep = 1u << 6,
  kDriver = 1u << 7,     // unlabelled EM drivers
  kLabelled = 1u << 8,   // labelled-data drivers and prediction
  kFront = 1u << 9,      // host entry points
  kStart = 1u << 10,     // start-up from a partition
};

// Functions handed to the zero finder, chosen by the int in an FN cell.
// The record they read is the two-double coefficient array (COEF).
constexpr int kTestFunctions = 6;

// Info stays a template parameter because the record pointer has whatever type the routine's
// declaration gives it; the body works for both void and double pointers.
template <class Info>
double test_function(int which, double x, Info info) {
  // Going through const void * needs no reinterpret_cast. The record must hold two doubles, since
  // c[1] is read below; the COEF role has extent Two for this.
  const double *c = static_cast<const double *>(static_cast<const void *>(info));
  switch (which) {
    // A straight line with its root at -c[1] / c[0]: coefficients 2 and -6 give 2 * 3 - 6 = 0 at x
    // = 3. With c[0] zero it is constant.
    case 0: return c[0] * x + c[1];
    // Ordered comparisons with NaN are false, so the caller gets neither a sign nor a size to
    // steer by.
    case 1: return std::numeric_limits<double>::quiet_NaN();
    // A jump between infinities at c[0] with no finite value on either side; x equal to c[0] falls
    // on the negative side. Subtracting two values from the same side gives NaN.
    case 2: return x > c[0] ? HUGE_VAL : -HUGE_VAL;
    // Roots at plus and minus the square root of c[0], so 9 gives 3 and -3; a negative c[0] leaves
    // no real root.
    case 3: return x * x - c[0];
    // Oscillates, so an interval may hold many roots; a c[1] beyond 1 in magnitude removes them
    // all.
    case 4: return std::sin(x * c[0]) + c[1];
    // Constant, so two function values never differ and a secant slope is zero; there is no root
    // unless c[1] is itself zero.
    default: return c[1];
  }
}

// Calls of the current thread's test functions (bounds the zero finder).
inline long &test_function_calls() {
  // Per thread, so calls running side by side do not add to each other's count. Nothing here
  // resets it: the caller assigns 0 through the returned reference just before the call it wants
  // to measure, as the fuzz target does.
  thread_local long calls = 0;
  return calls;
}

// Left undefined on purpose of matching: only the two-argument specialisation below has a body, so
// a callback parameter of another shape does not compile.
template <class Fp>
struct FnPick;
// Takes the result and parameter types from the callback's declared type, so the pointer handed
// over has exactly that type and needs no function pointer cast, which would make the call
// undefined.
template <class R, class A0, class A1>
struct FnPick<R (*)(A0, A1)> {
  // The index is a template parameter because a plain function pointer carries no state: each W
  // becomes a function of its own.
  template <int W>
  static R f(A0 x, A1 info) {
    // Counted before the evaluation, so calls that yield NaN or infinity use up the budget too.
    ++test_function_calls();
    return static_cast<R>(test_function(W, static_cast<double>(x), info));
  }
  // Accepts any int, so a mutated FN cell still selects a real function.
  static R (*pick(int w))(A0, A1) {
    // The remainder keeps the sign of w in C++, hence the second step: w = -1 gives -1, then 5,
    // and picks f<5>; w = 8 gives 2 and picks f<2>. Raising kTestFunctions without adding a case
    // sends the new index to the default.
    switch (((w % kTestFunctions) + kTestFunctions) % kTestFunctions) {
      case 0: return &f<0>;
      case 1: return &f<1>;
      case 2: return &f<2>;
      case 3: return &f<3>;
      case 4: return &f<4>;
      default: return &f<5>;
    }
  }
};

// Maps a declared parameter type to the harness's type letter at compile time. The final assertion
// depends on A, so it fires only when a routine really uses an unsupported type; const int * is
// one such type.
template <class A>
constexpr T type_of() {
  // Void pointers count as double arrays below, because the untyped records passed here are the
  // COEF doubles.
  if constexpr (std::is_same_v<A, int *>) return T::I;
  else if constexpr (std::is_same_v<A, double *> || std::is_same_v<A, void *> ||
                     std::is_same_v<A, const double *> || std::is_same_v<A, const void *>)
    return T::D;
  else if constexpr (std::is_same_v<A, double>) return T::V;
  else if constexpr (std::is_pointer_v<A> && std::is_function_v<std::remove_pointer_t<A>>)
    return T::F;
  else
    static_assert(sizeof(A) == 0, "argument type the harness does not know");
}

// Turns one untyped cell into the argument the routine expects. Pointer parameters receive the
// cell's own address, so the routine works directly on the harness's buffer and its writes are
// visible afterwards.
template <class A>
A conv(void *cell) {
  // A by-value parameter needs a cell holding a double, and a function parameter needs one holding
  // an int that selects the test function, not a function pointer.
  if constexpr (type_of<A>() == T::V) return *static_cast<double *>(cell);
  else if constexpr (type_of<A>() == T::F) return FnPick<A>::pick(*static_cast<int *>(cell));
  else return static_cast<A>(cell);
}

// Expands both packs together, pairing a[I] with the I-th parameter type, so the array needs one
// cell per declared parameter. The result is dropped, which also lets void and value-returning
// routines share this path.
template <class R, class... A, std::size_t... I>
void call_with(R (*f)(A...), void **a, std::index_sequence<I...>) {
  (void)f(conv<A>(a[I])...);
}
template <class R, class... A>
void call_all(R (*f)(A...), void **a) {
  // Generates the indices 0 up to the parameter count minus one, which call_with needs in order to
  // deduce I.
  call_with(f, a, std::index_sequence_for<A...>{});
}
// Only the type of the pointer matters; the routine is not called. The list comes from the
// declaration and not from the roles, so the two can be checked against each other.
template <class R, class... A>
std::vector<T> sig_of(R (*)(A...)) {
  return {type_of<A>()...};
}
// With the routine as a template argument, each one gets its own wrapper, yet all wrappers have
// the same type and fit in one table column.
template <auto F>
void thunk(void **a) {
  call_all(F, a);
}

// Filled by position in VKH_ENTRY, so adding or moving a field means changing the macro as well.
// The roles must follow the declaration's parameter order, one each, because call reads as many
// cells as the declaration has parameters.
struct Routine {
  // Zero until build_catalogue numbers the entries. repro_dump mixes it into its seeds, so
  // inserting an entry changes the made-up values of every later routine.
  int id;                    // position in the catalogue
  // The exact identifier, trailing underscore included; patterns for known faults and find must
  // spell it that way.
  const char *name;
  // Entries carry a single bit. repro_dump compares this with kSpecial for equality, so a combined
  // value would slip past that test.
  unsigned group;
  std::vector<Role> roles;
  std::vector<int> codes;    // status values it may write (99 always allowed)
  // Needed where a routine writes only on trouble: denmvn_ lists just code 5, so an unchanged
  // status is also a valid outcome.
  bool keeps;                // it may leave the status as it came in
  void (*call)(void **);
  std::vector<T> sig;        // argument types of its declaration
  // For gettau_ this is 5, the sixth argument; for inverse3_, which has no status, it is -1, so
  // test the result before using it as an index.
  int status_arg() const {
    for (std::size_t i = 0; i < roles.size(); ++i)
      if (roles[i] == r::STATUS) return static_cast<int>(i);
    return -1;
  }
  // repro_dump uses this to run routines with a DISTR argument for codes 1 to 4 and the others
  // once per mode.
  bool has(Role role) const {
    for (Role x : roles)
      if (x == role) return true;
    return false;
  }
};

// The codes arrive in parentheses so that their commas do not split the macro's arguments:
// VKH_LIST followed by (0, 6, 7) becomes {0, 6, 7}, and () becomes an empty list. Name, wrapper
// and signature all derive from fn, so they cannot disagree.
#define VKH_ENTRY(fn, grp, codes, keeps, ...) \
  Routine{0, #fn, grp, {__VA_ARGS__}, std::vector<int> VKH_LIST codes, keeps, &thunk<&fn>, sig_of(&fn)}
#define VKH_LIST(...) {__VA_ARGS__}

inline std::vector<Routine> build_catalogue() {
  using namespace r;
  // Roles of the same type letter look alike in a signature check. Swapping PRO_O and MU_O would
  // still match the declaration but change the extents: with p = 3 and g = 2, 2 doubles against 6.
  // Check the order by hand when editing an entry.
  std::vector<Routine> c = {
      // factorisation and repair
      VKH_ENTRY(inverse3_, kFactor, (), true, SMAT_I, MAT_O, D1_O, P, I1_O, I1_O, IP_O),
      VKH_ENTRY(inverse4_, kFactor, (), true, SMAT_I, MAT_O, P, I1_O, IP_O),
      VKH_ENTRY(SingularityHandler, kFactor, (), true, SMAT_I, MAT_IO, MAT_O, P, I1_O,
                IP_O, REPVAL),
      VKH_ENTRY(absrng_, kFactor, (), true, SMAT_I, P, D1_O, D1_O),
      VKH_ENTRY(myrevsort_, kFactor, (), true, VN_IO, IN_IO, N),
      VKH_ENTRY(oldmyrevsort_, kFactor, (), true, VN_IO, IN_IO, N),
      // posterior probabilities, partitions, structures
      VKH_ENTRY(gettau_, kPosterior, (0, 6, 7), false, LOGD_IO, PRO_I, D1_O, N, G, STATUS),
      VKH_ENTRY(gettau2_, kPosterior, (0, 7), false, LOGD_IO, PRO_I, D1_O, N, G, STATUS),
      VKH_ENTRY(nonzeromax_, kPosterior, (), true, VN_I, N, D1_O),
      VKH_ENTRY(tau2clust_, kPosterior, (), true, TAU_I, N, G, CLUST_O),
      VKH_ENTRY(tau2clust2_, kPosterior, (), true, TAU_I, N, G, CLUST_O),
      VKH_ENTRY(getcov_, kPosterior, (), true, SIG_IO, SUMTAU_I, N, P, G, COV),
      // special functions
      VKH_ENTRY(mygammln_, kSpecial, (), true, SCAL_P),
      VKH_ENTRY(mydigamma_, kSpecial, (), true, SCAL_P),
      VKH_ENTRY(mydnorm_, kSpecial, (), true, SCAL_P),
      VKH_ENTRY(mvphin_, kSpecial, (), true, SCAL_P),
      VKH_ENTRY(mvphit_, kSpecial, (), true, SCAL_P, SCAL_P),
      VKH_ENTRY(dnbypn_, kSpecial, (), true, SCAL_P),
      // degrees of freedom and the zero finder
      VKH_ENTRY(getdof_, kZero, (), true, N, G, SUMTAU_I, DOFC_I, DOF_O, UPPER),
      VKH_ENTRY(Tequ, kZero, (), true, SCAL_V, COEF),
      VKH_ENTRY(Zeroin_, kZero, (), true, SCAL_P, SCAL_P, SCAL_P, SCAL_P, FN, COEF, TOL_IO,
                MAXIT_IO, D1_O),
      VKH_ENTRY(R_zeroin2, kZero, (), true, SCAL_V, SCAL_V, SCAL_V, SCAL_V, FN, COEF,
                TOL_IO, MAXIT_IO),
      // normal
      VKH_ENTRY(denmvn_, kDensity, (5), true, X, N, P, G, MU_I, SIG_I, NG_O, STATUS),
      VKH_ENTRY(estepmvn_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I, NG_O,
                GS_O, D1_O, STATUS),
      VKH_ENTRY(mstepmvn_, kMStep, (), true, X, N, P, G, COV, TAU_I, SUMTAU_I, MU_O, SIG_O),
      VKH_ENTRY(emmvn_, kDriver, (0, 1, 12, 13), false, X, N, P, G, COV, PRO_IO, MU_IO,
                SIG_IO, NG_O, GS_O, D1_O, TRACE_O, STATUS, ITMAX, EPS),
      VKH_ENTRY(estepmvnda_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I,
                NG_O, GS_O, D1_O, CLUST_I, STATUS),
      VKH_ENTRY(scaestepmvn_, kMStep, (), true, X, N, P, G, TAU_I, MU_I, PG_O, PPG_O),
      VKH_ENTRY(emmvnda_, kLabelled, (0, 1, 2, 3, 6, 7), false, X, N, P, G, COV, PRO_O,
                MU_O, SIG_O, NG_O, GS_O, PG_O, SPARE, PPG_O, D1_O, TRACE_O, CLUST_I, ITMAX,
                EPS, STATUS),
      // t
      VKH_ENTRY(denmvt, kDensity, (5), true, X, N, P, G, MU_I, SIG_I, DOF_I, NG_O, STATUS),
      VKH_ENTRY(denmvt2_, kDensity, (5), true, X, N, P, G, MU_I, SIG_I, DOF_I, NG_O, NG_O,
                STATUS),
      VKH_ENTRY(estepmvt_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I, DOF_I,
                NG_O, NG_O, GS_O, GS_O, GS_O, D1_O, STATUS),
      VKH_ENTRY(mstepmvt_, kMStep, (), true, X, N, P, G, COV, TAU_I, W_I, SUMTAU_I, GS_I,
                DOFC_I, MU_O, SIG_O, DOF_O),
      VKH_ENTRY(emmvt_, kDriver, (0, 1, 12, 13), false, X, N, P, G, COV, PRO_IO, MU_IO,
                SIG_IO, DOF_IO, NG_O, NG_O, GS_O, GS_O, GS_O, D1_O, TRACE_O, STATUS, ITMAX,
                EPS),
      VKH_ENTRY(estepmvtda_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I,
                DOF_I, NG_O, NG_O, GS_O, GS_O, GS_O, D1_O, CLUST_I, STATUS),
      VKH_ENTRY(scaestepmvt_, kMStep, (), true, X, N, P, G, TAU_I, W_I, MU_I, PG_O, PPG_O),
      VKH_ENTRY(emmvtda_, kLabelled, (0, 1, 2, 3, 6, 7), false, X, N, P, G, COV, PRO_O,
                MU_O, SIG_O, DOF_O, NG_O, NG_O, GS_O, GS_O, GS_O, PG_O, SPARE, PPG_O, D1_O,
                TRACE_O, CLUST_I, ITMAX, EPS, STATUS),
      // skew normal
      VKH_ENTRY(denmsn_, kDensity, (0, 11, 22), false, X, N, P, G, MU_I, SIG_I, DEL_I, NG_O,
                STATUS),
      VKH_ENTRY(denmsn2_, kDensity, (0, 11, 22), false, X, N, P, G, MU_I, SIG_I, DEL_I,
                NG_O, NG_O, NG_O, STATUS),
      VKH_ENTRY(estepmsn_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I, DEL_I,
                NG_O, NG_O, NG_O, GS_O, GS_O, D1_O, STATUS),
      VKH_ENTRY(mstepmsn_, kMStep, (), true, X, N, P, G, COV, TAU_I, W_I, W_I, SUMTAU_I,
                GS_I, MU_IO, SIG_O, DEL_IO),
      VKH_ENTRY(emmsn_, kDriver, (0, 1, 12, 13), false, X, N, P, G, COV, PRO_IO, MU_IO,
                SIG_IO, DEL_IO, NG_O, NG_O, NG_O, GS_O, GS_O, D1_O, TRACE_O, STATUS, ITMAX,
                EPS),
      VKH_ENTRY(estepmsnda_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I,
                DEL_I, NG_O, NG_O, NG_O, GS_O, GS_O, D1_O, CLUST_I, STATUS),
      VKH_ENTRY(scaestepmsn_, kMStep, (), true, X, N, P, G, TAU_I, W_I, W_I, MU_I, DEL_I,
                PG_O, PG_O, PPG_O),
      VKH_ENTRY(emmsnda_, kLabelled, (0, 1, 2, 3, 4), false, X, N, P, G, COV, PRO_O, MU_O,
                SIG_O, DEL_O, NG_O, NG_O, NG_O, GS_O, GS_O, PG_O, PG_O, PPG_O, D1_O, TRACE_O,
                CLUST_I, ITMAX, EPS, STATUS),
      VKH_ENTRY(predmixdamsn_, kLabelled, (0, 22, 23), false, X, N, P, G, PRO_I, MU_I,
                SIG_I, DEL_I, NG_O, STATUS),
      VKH_ENTRY(skew_, kStart, (), true, X, N, P, G, TAU_I, SUMTAU_I, MU_I, SIG_I, DEL_O),
      // skew t
      VKH_ENTRY(denmst_, kDensity, (0, 11, 22), false, X, N, P, G, MU_I, SIG_I, DOF_I,
                DEL_I, NG_O, STATUS),
      VKH_ENTRY(denmst2_, kDensity, (0, 11, 22), false, X, N, P, G, MU_I, SIG_I, DOF_I,
                DEL_I, NG_O, NG_O, NG_O, NG_O, NG_O, STATUS, FLAG_I),
      VKH_ENTRY(denmst3_, kDensity, (0, 11, 22, 23), false, X, N, P, G, PRO_I, MU_I, SIG_I,
                DOF_I, DEL_I, NG_O, NG_O, NG_O, NG_O, NG_O, NG_O, D1_O, STATUS, FLAG_I),
      VKH_ENTRY(estepmst_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I, DOF_I,
                DEL_I, NG_O, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O, GS_O, GS_O, D1_O, STATUS,
                FLAG_I),
      VKH_ENTRY(mstepmst_, kMStep, (), true, X, N, P, G, COV, TAU_I, W_I, W_I, W_I,
                SUMTAU_I, GS_I, GS_I, MU_IO, SIG_O, DEL_IO),
      VKH_ENTRY(emmst_, kDriver, (0, 1, 12, 13), false, X, N, P, G, COV, PRO_IO, MU_IO,
                SIG_IO, DOF_IO, DEL_IO, NG_O, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O, GS_O, GS_O,
                D1_O, TRACE_O, STATUS, ITMAX, EPS),
      VKH_ENTRY(estepmstda_, kEStep, (0, 2, 3), false, X, N, P, G, PRO_IO, MU_I, SIG_I,
                DOF_I, DEL_I, NG_O, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O, GS_O, GS_O, D1_O,
                CLUST_I, STATUS, FLAG_I),
      VKH_ENTRY(scaestepmst_, kMStep, (), true, X, N, P, G, TAU_I, W_I, W_I, W_I, MU_I,
                DEL_I, PG_O, PG_O, PPG_O),
      VKH_ENTRY(emmstda_, kLabelled, (0, 1, 2, 3, 6, 7), false, X, N, P, G, COV, PRO_O,
                MU_O, SIG_O, DOF_O, DEL_O, NG_O, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O, GS_O,
                GS_O, PG_O, PG_O, PPG_O, D1_O, TRACE_O, CLUST_I, ITMAX, EPS, STATUS),
      VKH_ENTRY(predmixdamst_, kLabelled, (0, 22, 23), false, X, N, P, G, PRO_I, MU_I,
                SIG_I, DOF_I, DEL_I, NG_O, STATUS),
      // host entry points
      VKH_ENTRY(tarvofit1, kFront, (0, 1, 2, 3, 12, 13), false, X, N, P, G, COV, DISTR,
                PRO_O, MU_O, SIG_O, DOF_O, DEL_O, TAU_IO, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O,
                GS_O, GS_O, SPARE, SPARE, SPARE, D1_IO, TRACE_O, D1_O, D1_O, CLUST_IO, STATUS,
                ITMAX, EPS, NITER),
      VKH_ENTRY(tarvofit2, kFront, (0, 1, 12, 13), true, X, N, P, G, COV, DISTR, PRO_IO,
                MU_IO, SIG_IO, DOF_IO, DEL_IO, TAU_IO, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O, GS_O,
                GS_O, D1_IO, TRACE_O, D1_O, D1_O, CLUST_O, STATUS, ITMAX, EPS),
      VKH_ENTRY(initfit_, kStart, (0, 2, 3), false, X, N, P, G, COV, DISTR, PRO_O, MU_O,
                SIG_O, DOF_O, DEL_O, NG_O, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O, GS_O, GS_O,
                SPARE, SPARE, SPARE, D1_O, CLUST_I, STATUS, NITER),
      VKH_ENTRY(initmvn_, kStart, (0, 2, 3), false, X, N, P, G, COV, PRO_O, MU_O, SIG_O,
                NG_O, GS_O, SPARE, SPARE, SPARE, D1_O, CLUST_I, STATUS, NITER),
      VKH_ENTRY(initmvt_, kStart, (0, 2, 3), false, X, N, P, G, COV, PRO_O, MU_O, SIG_O,
                DOF_O, NG_O, NG_O, GS_O, GS_O, GS_O, SPARE, SPARE, SPARE, D1_O, CLUST_I,
                STATUS, NITER),
      VKH_ENTRY(initmsn_, kStart, (0, 2, 3), false, X, N, P, G, COV, PRO_O, MU_O, SIG_O,
                DEL_O, NG_O, NG_O, NG_O, GS_O, GS_O, SPARE, SPARE, SPARE, D1_O, CLUST_I,
                STATUS, NITER),
      VKH_ENTRY(initmst_, kStart, (0, 2, 3), false, X, N, P, G, COV, PRO_O, MU_O, SIG_O,
                DOF_O, DEL_O, NG_O, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O, GS_O, GS_O, SPARE,
                SPARE, SPARE, D1_O, CLUST_I, STATUS, NITER),
      VKH_ENTRY(emskewda_, kFront, (0, 1, 2, 3, 4, 6, 7), false, X, N, P, G, COV, DISTR,
                PRO_O, MU_O, SIG_O, DOF_O, DEL_O, NG_O, NG_O, NG_O, NG_O, NG_O, GS_O, GS_O,
                GS_O, GS_O, PG_O, PG_O, PPG_O, D1_O, TRACE_O, CLUST_I, ITMAX, EPS, STATUS),
      VKH_ENTRY(emskewpred_, kFront, (0, 22, 23), false, X, N, P, G, DISTR, PRO_I, MU_I,
                SIG_I, DOF_I, DEL_IO, TAU_IO, CLUST_O, STATUS),
      VKH_ENTRY(ddmix, kFront, (0, 5, 11, 22), true, X, N, P, G, DISTR, MU_I, SIG_I, DOF_I,
                DEL_I, NG_O, STATUS),
      VKH_ENTRY(tarvofdr_, kFront, (0, 1, 12, 13), false, X, N, P, G, FIX, PRO_IO, MU_IO,
                SIG_IO, TAU_IO, GS_O, D1_O, TRACE_O, CLUST_O, STATUS, ITMAX, EPS),
      VKH_ENTRY(mstepmvn3_, kMStep, (), true, X, N, P, G, FIX, MU_IO, SIG_IO, TAU_I,
                SUMTAU_I),
  };
  // Numbered after the list is complete, so an id always equals the entry's index and is never
  // maintained by hand.
  for (std::size_t i = 0; i < c.size(); ++i) c[i].id = static_cast<int>(i);
  return c;
}

#undef VKH_ENTRY
#undef VKH_LIST

inline const std::vector<Routine> &catalogue() {
  // Built once, on first use, with initialisation that is thread-safe in C++11 and later. The
  // vector is const and lives until exit, so pointers to its entries, as callers keep them, stay
  // valid.
  static const std::vector<Routine> c = build_catalogue();
  return c;
}

// The routines of the given groups.
inline std::vector<const Routine *> in_groups(unsigned groups) {
  std::vector<const Routine *> out;
  // One shared bit is enough, and catalogue order is kept. A mask of 0 gives an empty list.
  for (const Routine &rt : catalogue())
    if (rt.group & groups) out.push_back(&rt);
  return out;
}

// Exact, case-sensitive linear search; name must be a terminated string.
inline const Routine *find(const char *name) {
  for (const Routine &rt : catalogue()) {
    const char *a = rt.name, *b = name;
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of rt.name, so equal characters here
    // mean both strings have ended. Looking up denmvt2_ against denmvt stops at the terminator and
    // '2', which is no match.
    if (*a == *b) return &rt;
  }
  // An unknown name yields null, which the caller has to test for.
  return nullptr;
}

}  // namespace vkh

#endif
