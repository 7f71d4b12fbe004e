// init.cpp -- registration of the .C routines with R (package build only).
//
// One table, written from the routine list (velkora_routines.inc, generated
// from the VK_API declarations of include/ by tools/routines.sh): every
// declared routine that returns nothing and takes only int* and double*
// arguments is host-callable and registered, with its argument count and
// types taken from its declaration.  A call from R with the wrong number or
// type of arguments is then an R error, never a call with mismatched memory.
// Look-up by name keeps working (symbols are not forced); dynamic look-up of
// unregistered names is switched off.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>

#include <chrono>

#include <cstddef>
#include <type_traits>

#include "drivers.hpp"
#include "velkora_core.h"
#include "velkora_frontends.h"
#include "velkora_normal.h"
#include "velkora_skewnormal.h"
#include "velkora_skewt.h"
#include "velkora_t.h"
#include "shards.hpp"

namespace {

// The .C type of one argument; 0 (NILSXP) for one .C cannot pass.
template <class A>
constexpr R_NativePrimitiveArgType dot_c_type() {
  if constexpr (std::is_same_v<A, int *>) return INTSXP;
  else if constexpr (std::is_same_v<A, double *>) return REALSXP;
  else return NILSXP;
}

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  static constexpr int count = static_cast<int>(sizeof...(A));
  static constexpr bool host_callable =
      std::is_void_v<R> && count > 0 && ((dot_c_type<A>() != NILSXP) && ...);
  static constexpr R_NativePrimitiveArgType types[sizeof...(A) + 1] = {dot_c_type<A>()..., NILSXP};
};

template <auto F>
R_CMethodDef method(const char *name) {
  using S = Signature<decltype(F)>;
  return {name, reinterpret_cast<DL_FUNC>(F), S::count,
          const_cast<R_NativePrimitiveArgType *>(S::types)};
}

constexpr std::size_t kHostCallable = 0
#define VK_ROUTINE(name) +(Signature<decltype(&name)>::host_callable ? 1 : 0)
#include "velkora_routines.inc"
#undef VK_ROUTINE
    ;

}  // namespace

// ---- the interrupt check of the R layer's fits --------------------------
//
// tarvofit1, tarvofit2, emskewda_ and tarvofdr_ with R's interrupt check
// between EM iterations (vk_tarvofit1_r, vk_tarvofit2_r, vk_emskewda_r,
// vk_tarvofdr_r: the same arguments and one more, stopped, set to 1 when
// the fit was stopped).  vk_tarvofit2_r also continues a run: prior (10
// elements) holds the last min(10, *done) log-likelihoods of the
// iterations before, oldest first, and *done their number (0: a new run),
// for the stopping rule of one run (em.hpp, Stop).  At most every 0.1 s, on the
// calling thread (R's main thread: worker threads only live inside an
// iteration), R_CheckUserInterrupt runs inside R_ToplevelExec, so a pending
// interrupt (Ctrl-C) or an elapsed time limit (setTimeLimit) jumps no
// further than R_ToplevelExec's own frame: the fit then ends after the
// iteration, every C++ frame unwinds normally and its scratch is freed;
// the R layer turns stopped = 1 into an R error.
namespace {

struct HostCheck {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

void check_user_interrupt(void *) { R_CheckUserInterrupt(); }

bool host_requested(void *data) {
  auto *h = static_cast<HostCheck *>(data);
  const auto now = std::chrono::steady_clock::now();
  if (now - h->last < std::chrono::milliseconds(100)) return false;
  h->last = now;
  return R_ToplevelExec(check_user_interrupt, nullptr) == FALSE;
}

// Runs fit(stop) with the host's check; *stopped = whether it stopped.
template <class Fit>
void with_host_check(int *stopped, Fit &&fit) {
  HostCheck h;
  vk::em::Stop stop{host_requested, &h};
  fit(&stop);
  *stopped = stop.stopped ? 1 : 0;
}

}  // namespace

extern "C" void vk_tarvofit1_r(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                               double *pro, double *mu, double *sigma, double *dof,
                               double *delta, double *tau, double *work1, double *work2,
                               double *work3, double *work4, double *sumtau, double *wsum1,
                               double *wsum2, double *wsum3, double *spare1, double *spare2,
                               double *spare3, double *loglik, double *lktrace, double *aic,
                               double *bic, int *clust, int *error, int *itmax,
                               double *epsilon, int *niter, int *stopped) {
  with_host_check(stopped, [&](vk::em::Stop *stop) {
    vk::front::tarvofit1_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau,
                              work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3,
                              spare1, spare2, spare3, loglik, lktrace, aic, bic, clust,
                              error, itmax, epsilon, niter, stop);
  });
}

extern "C" void vk_tarvofit2_r(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                               double *pro, double *mu, double *sigma, double *dof,
                               double *delta, double *tau, double *work1, double *work2,
                               double *work3, double *work4, double *sumtau, double *wsum1,
                               double *wsum2, double *wsum3, double *loglik, double *lktrace,
                               double *aic, double *bic, int *clust, int *error, int *itmax,
                               double *epsilon, int *stopped, double *prior, int *done) {
  with_host_check(stopped, [&](vk::em::Stop *stop) {
    if (*done > 0) {
      stop->prior = prior;
      stop->nprior = *done < 10 ? *done : 10;
      stop->done = *done;
    }
    vk::front::tarvofit2_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau,
                              work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3,
                              loglik, lktrace, aic, bic, clust, error, itmax, epsilon, stop);
  });
}

extern "C" void vk_emskewda_r(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                              double *pro, double *mu, double *sigma, double *dof,
                              double *delta, double *tau, double *work1, double *work2,
                              double *work3, double *work4, double *sumtau, double *wsum1,
                              double *wsum2, double *wsum3, double *locsum, double *skewsum,
                              double *scatsum, double *loglik, double *lktrace, int *clust,
                              int *itmax, double *epsilon, int *error, int *stopped) {
  with_host_check(stopped, [&](vk::em::Stop *stop) {
    vk::front::emskewda_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta, tau,
                             work1, work2, work3, work4, sumtau, wsum1, wsum2, wsum3, locsum,
                             skewsum, scatsum, loglik, lktrace, clust, itmax, epsilon, error,
                             stop);
  });
}

extern "C" void vk_tarvofdr_r(double *x, int *n, int *p, int *g, int *fixflag, double *pro,
                              double *mu, double *sigma, double *tau, double *sumtau,
                              double *loglik, double *lktrace, int *clust, int *error,
                              int *itmax, double *epsilon, int *stopped) {
  with_host_check(stopped, [&](vk::em::Stop *stop) {
    vk::front::tarvofdr_stop(x, n, p, g, fixflag, pro, mu, sigma, tau, sumtau, loglik,
                             lktrace, clust, error, itmax, epsilon, stop);
  });
}

// The accelerated EM of the fits continued to convergence (accel.cpp), with
// the interrupt check between iterations.
extern "C" void vk_anderson_r(double *x, int *n, int *p, int *g, int *covtype, int *distr,
                              double *pro, double *mu, double *sigma, double *dof,
                              double *delta, double *tau, double *work1, double *work2,
                              double *work3, double *work4, double *sumtau, double *wsum1,
                              double *wsum2, double *wsum3, double *loglik, double *lktrace,
                              double * /*aic*/, double * /*bic*/, int *clust,
                              int *error, int *itmax, double *epsilon, int *order,
                              int *ntrace, int *used, int *stopped) {
  // (aic and bic keep tarvofit2's argument list; the accelerated run does
  // not write them)
  with_host_check(stopped, [&](vk::em::Stop *stop) {
    vk::guard(error, [&] {
      *error = vk::front::anderson_stop(x, n, p, g, covtype, distr, pro, mu, sigma, dof, delta,
                                        tau, work1, work2, work3, work4, sumtau, wsum1, wsum2,
                                        wsum3, loglik, lktrace, clust, *itmax,
                                        *epsilon, *order, ntrace, used, stop);
    });
  });
}

// Internal entry points of the R layer, registered after the declared
// routines and never exported: the shard sums, the thread setting and the
// interruptible fits, plain and accelerated.
extern "C" void vk_set_threads(int *n);  // src/core/parallel.cpp
extern "C" void vk_count_distinct_rows(double *x, int *n, int *p, int *count);
#define VK_INTERNAL_ROUTINES(X)                                              \
  X(vk_shard_size) X(vk_shard_sums) X(vk_shard_finish) X(vk_shard_settled)  \
  X(vk_set_threads) X(vk_tarvofit1_r) X(vk_tarvofit2_r) X(vk_emskewda_r)    \
  X(vk_tarvofdr_r) X(vk_anderson_r) X(vk_count_distinct_rows)

namespace {

#define VK_COUNT(name) +1
constexpr std::size_t kInternal = 0 VK_INTERNAL_ROUTINES(VK_COUNT);
#undef VK_COUNT

struct Table {
  R_CMethodDef rows[kHostCallable + kInternal + 1];
};

Table host_callable_table() {
  Table t{};
  std::size_t i = 0;
#define VK_ROUTINE(name) \
  if (Signature<decltype(&name)>::host_callable) t.rows[i++] = method<&name>(#name);
#include "velkora_routines.inc"
#undef VK_ROUTINE
#define VK_INTERNAL(name) t.rows[i++] = method<&name>(#name);
  VK_INTERNAL_ROUTINES(VK_INTERNAL)
#undef VK_INTERNAL
  t.rows[i] = {nullptr, nullptr, 0, nullptr};
  return t;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_velkora(DllInfo *dll) {
  static const Table table = host_callable_table();
  R_registerRoutines(dll, table.rows, nullptr, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
