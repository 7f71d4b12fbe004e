// init.cpp -- registration of the routines with R (package build only).
//
// The exported routines are .C routines, in one table, written from the routine list (velkora_routines.inc, generated
// from the VK_API declarations of include/ by tools/routines.sh): every
// declared routine that returns nothing and takes only int* and double*
// arguments is host-callable and registered, with its argument count and
// types taken from its declaration.  A call from R with the wrong number or
// type of arguments is then an R error, never a call with mismatched memory.
// The R layer's fits and passes over the data are .Call entry points
// (call_args.hpp: vectors read and filled in place, no copy), registered
// with their argument counts.  Look-up by name keeps working (symbols are
// not forced); dynamic look-up of unregistered names is switched off.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>

#include <chrono>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "call_args.hpp"
#include "datachecks.hpp"
#include "drivers.hpp"
#include "edge.hpp"
#include "families.hpp"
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

// A routine as R's registration tables hold it.  The cast goes through
// void (*)(void), the function type that matches every other, so that no
// compiler takes it for a call through the wrong type.
template <class F>
DL_FUNC as_dl_func(F f) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}

template <auto F>
R_CMethodDef method(const char *name) {
  using S = Signature<decltype(F)>;
  return {name, as_dl_func(F), S::count,
          const_cast<R_NativePrimitiveArgType *>(S::types)};
}

constexpr std::size_t kHostCallable = 0
#define VK_ROUTINE(name) +(Signature<decltype(&name)>::host_callable ? 1 : 0)
#include "velkora_routines.inc"
#undef VK_ROUTINE
    ;

}  // namespace

// ---- the internal entry points of the R layer ---------------------------
//
// Slim calls: the data, the dimensions, the parameters packed in one vector,
// the controls, and the outputs (trace, status); every work array a family
// needs is obtained here, so the R layer knows no family's scratch.
//
//   dims    n, p, g, covtype, distr (vk_null_r: n, p, g, fix)
//   ctl     itmax, niter (start-up iterations of a partition start), from
//           (1: start from the partition clust; 0: from par), done (the
//           iterations of the run this call continues; 0: a new run),
//           order (vk_accel_r: the extrapolation's order)
//   prior   the last min(10, done) log-likelihoods before, oldest first
//   par     pro (g), mu (p g), sigma (p p g), dof (g), delta (p g): every
//           block present whatever the family (unused ones zero); in: the
//           start (from 0), out: the parameters the next E-step reads
//   clust   in: the partition of a partition start (or the labels); out:
//           the hard partition of the fit
//   tau     out: n x g posterior probabilities of the last E-step
//   trace   out: the log-likelihood of every iteration this call ran, in
//           order, start-up included (itmax entries)
//   res     out: loglik, aic, bic
//   info    out: status, iterations (entries of trace written), stopped
//           (1: the host's interrupt check stopped the run), used
//           (vk_accel_r: iterations run, failed trials included)
//
// Between iterations, at most every 0.1 s, R_CheckUserInterrupt runs inside
// R_ToplevelExec on the calling thread (R's main thread: worker threads
// only live inside an iteration), so a pending interrupt (Ctrl-C) or an
// elapsed time limit (setTimeLimit) jumps no further than R_ToplevelExec's
// own frame: the fit then ends after the iteration, every C++ frame unwinds
// normally and its scratch is freed; the R layer turns stopped = 1 into an
// R error.  The unlabelled fits stop by the Aitken rule
// (em.hpp, Rule::aitken), the R layer's stopping rule.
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

// The scratch of a fit of n x g posterior probabilities: the work arrays
// the family uses (one element for the others) and the per-component sums.
struct Scratch {
  vk::Buffer<double> work[4], sums[4];
  Scratch(int distr, vk::idx n, vk::idx g) {
    int used = 0;
    vk::with_family(distr, [&](auto tag) { used = decltype(tag)::type::kWorkArrays; });
    for (int k = 0; k < 4; ++k) {
      work[k].reset(k < used ? n * g : 1);
      sums[k].reset(g);
    }
  }
};

// A call's arrays laid out as a Fit over the packed parameters and the
// scratch; the host's check, with the run it continues.
struct Call {
  vk::idx n, p, g;
  Scratch scratch;
  double loglik = 0.0;
  vk::front::Fit fit;
  HostCheck check;
  vk::em::Stop stop{host_requested, &check};

  Call(double *x, const int *dims, double *par, int *clust, double *tau, double *trace,
       int itmax, double tol)
      : n(vk::ext(dims[0])), p(vk::ext(dims[1])), g(vk::ext(dims[2])),
        scratch(dims[4], n, g) {
    stop.rule = vk::em::Rule::aitken;  // the R layer's stopping rule (em.hpp)
    double *pro = par, *mu = pro + g, *sigma = mu + p * g, *dof = sigma + p * p * g,
           *delta = dof + g;
    fit = {{x, dims[0], dims[1], dims[2], pro, mu, sigma, dof, delta, tau,
            scratch.work[0].data(), scratch.work[1].data(), scratch.work[2].data(),
            scratch.work[3].data(), scratch.sums[0].data(), scratch.sums[1].data(),
            scratch.sums[2].data(), scratch.sums[3].data(), &loglik},
           dims[3], dims[4], itmax, tol, trace, nullptr, nullptr, clust};
  }

  // The stopping rule continues the run of 'done' iterations whose last
  // log-likelihoods are prior.
  void continues(const double *prior, int done) {
    if (done <= 0) return;
    stop.prior = prior;
    stop.nprior = done < 10 ? done : 10;
    stop.done = done;
  }
};

bool bad_dims(const int *dims) { return dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0; }

// The family's start-up from a partition when it differs from its EM
// iterations (skew-t: min(niter, itmax) iterations recorded in the trace),
// then the EM for the rest of itmax (none left: status 1, the partition
// kept); otherwise the start from the partition and the EM.
void fit_from_partition(Call &c, const int *dims, int niter, double *res, int *info) {
  vk::front::Fit &f = c.fit;
  const int su = niter < f.itmax ? niter : f.itmax;
  bool own = false;
  vk::with_family(f.distr, [&](auto tag) {
    using F = typename decltype(tag)::type;
    if constexpr (F::kOwnStartup) {
      if (su <= 0 || bad_dims(dims)) return;
      own = true;
      int ran = 0, st = 0;
      vk::guard(&st, [&] {
        st = F::startup(F::state(f.a), f.covtype, f.clust, su, f.lktrace, &ran, &c.stop);
      });
      res[0] = *f.a.loglik;
      info[1] = ran;
      if (st != 0) {
        info[0] = st;
        return;
      }
      if (c.stop.stopped) {
        info[0] = 1;
        return;
      }
      if (ran >= f.itmax) {
        info[0] = 1;
        return;
      }
      c.continues(f.lktrace + (ran > 10 ? ran - 10 : 0), ran);
      vk::front::Fit rest = f;
      rest.itmax = f.itmax - ran;
      rest.lktrace = f.lktrace + ran;
      vk::front::fit_params(rest, &info[0], &c.stop);
      info[1] = ran + c.stop.ran;
    }
  });
  if (own) return;
  double spare[3] = {0.0, 0.0, 0.0};
  vk::front::fit_partition(f, spare, spare + 1, spare + 2, 0, &info[0], &c.stop);
  info[1] = c.stop.ran;
}

}  // namespace

namespace {

void fit_r(double *x, int *dims, int *ctl, double *tol, double *prior, double *par,
           int *clust, double *tau, double *trace, double *res, int *info) {
  info[0] = info[1] = info[2] = info[3] = 0;
  vk::guard(&info[0], [&] {
    Call c(x, dims, par, clust, tau, trace, ctl[0], *tol);
    c.fit.aic = res + 1;
    c.fit.bic = res + 2;
    if (ctl[2] == 1) {
      fit_from_partition(c, dims, ctl[1], res, info);
    } else {
      c.continues(prior, ctl[3]);
      vk::front::fit_params(c.fit, &info[0], &c.stop);
      info[1] = c.stop.ran;
    }
    res[0] = c.loglik;
    info[2] = c.stop.stopped ? 1 : 0;
  });
}

void accel_r(double *x, int *dims, int *ctl, double *tol, double *par, int *clust,
             double *tau, double *trace, double *res, int *info) {
  info[0] = info[1] = info[2] = info[3] = 0;
  vk::guard(&info[0], [&] {
    Call c(x, dims, par, clust, tau, trace, ctl[0], *tol);
    info[0] = vk::front::accelerate(c.fit, ctl[4], &info[1], &info[3], &c.stop);
    res[0] = c.loglik;
    info[2] = c.stop.stopped ? 1 : 0;
  });
}

// The labelled-data fit from the labels clust (ctl: itmax; par out only;
// sums out: locsum (p g), skewsum (p g), scatsum (p p g)).
void labelled_r(double *x, int *dims, int *ctl, double *tol, double *par, int *clust,
                double *tau, double *trace, double *res, double *sums, int *info) {
  info[0] = 0;
  info[1] = info[2] = 0;
  vk::guard(&info[0], [&] {
    Call c(x, dims, par, clust, tau, trace, ctl[0], *tol);
    const vk::idx p = c.p, g = c.g;
    vk::front::fit_labelled(c.fit, sums, sums + p * g, sums + 2 * p * g, &info[0], &c.stop);
    res[0] = c.loglik;
    info[1] = c.stop.ran;
    info[2] = c.stop.stopped ? 1 : 0;
  });
}

// The two-group normal fit with a fixed null component (dims: n, p, g,
// fix; ctl: itmax, done; par: pro, mu, sigma).
void null_r(double *x, int *dims, int *ctl, double *tol, double *prior, double *par,
            int *clust, double *tau, double *trace, double *res, int *info) {
  info[0] = 0;
  info[1] = info[2] = 0;
  vk::guard(&info[0], [&] {
    const vk::idx p = vk::ext(dims[1]), g = vk::ext(dims[2]);
    vk::Buffer<double> sumtau(g);
    double loglik = 0.0;
    HostCheck check;
    vk::em::Stop stop{host_requested, &check};
    stop.rule = vk::em::Rule::aitken;
    if (ctl[1] > 0) {
      stop.prior = prior;
      stop.nprior = ctl[1] < 10 ? ctl[1] : 10;
      stop.done = ctl[1];
    }
    int fix = dims[3] ? 10 : 0;
    const vk::front::Fit f{{x, dims[0], dims[1], dims[2], par, par + g, par + g + p * g,
                            nullptr, nullptr, tau, nullptr, nullptr, nullptr, nullptr,
                            sumtau.data(), nullptr, nullptr, nullptr, &loglik},
                           3, 1, ctl[0], *tol, trace, nullptr, nullptr, clust};
    vk::front::fit_null(f, &fix, &info[0], &stop);
    res[0] = loglik;
    info[1] = stop.ran;
    info[2] = stop.stopped ? 1 : 0;
  });
}

// ---- the .Call shells of the fits and the data passes ---------------------
//
// Each checks the types and lengths of its arguments (an R error on a
// mismatch, before any scratch is taken), then runs the routine above on
// the vectors in place: the data and the inputs are read, the outputs
// (allocated fresh by R/native.R just before the call) are filled.  A fit
// from a partition reads it from `start` and writes the fit's partition to
// `clust`.

// The pointers of one fit call, checked (all null-free on success).
struct FitArgs {
  double *x, *tol, *prior, *par, *tau, *trace, *res, *sums;
  int *dims, *ctl, *start, *clust, *info;
};

// Checks the arguments common to the fits: dims (ndims entries: n, p, g,
// ...), x (n p), ctl (nctl, ctl[0] = itmax), tol, prior (10; not checked
// when R_NilValue), par (npar(p, g) doubles), clust (n integers, or NULL),
// tau (n g doubles, or NULL), trace (itmax), res (nres), info (ninfo).
// Returns the name of the first mismatch, or null; clust and tau are taken
// by fit_outputs.
const char *fit_args(FitArgs &a, SEXP x, SEXP dims, int ndims, SEXP ctl, int nctl, SEXP tol,
                     SEXP prior, SEXP par, bool full_par, SEXP clust, SEXP tau, SEXP trace,
                     SEXP res, int nres, SEXP info, int ninfo) {
  namespace c = vk::call;
  a.dims = c::ints(dims, ndims);
  if (!a.dims) return "dims";
  const R_xlen_t n = a.dims[0], p = a.dims[1], g = a.dims[2];
  if (n < 1 || p < 1 || g < 1) return "dims";
  a.x = c::reals(x, n * p);
  if (!a.x) return "x";
  a.ctl = c::ints(ctl, nctl);
  if (!a.ctl || a.ctl[0] < 1) return "ctl";
  a.tol = c::reals(tol, 1);
  if (!a.tol) return "tol";
  if (prior != R_NilValue) {
    a.prior = c::reals(prior, 10);
    if (!a.prior) return "prior";
  }
  a.par = c::reals(par, full_par ? 2 * g + 2 * p * g + p * p * g : g + p * g + p * p * g);
  if (!a.par) return "par";
  if (!c::output_ok(clust, INTSXP, n)) return "clust";
  if (!c::output_ok(tau, REALSXP, n * g)) return "tau";
  a.trace = c::reals(trace, a.ctl[0]);
  if (!a.trace) return "trace";
  a.res = c::reals(res, nres);
  if (!a.res) return "res";
  a.info = c::ints(info, ninfo);
  if (!a.info) return "info";
  return nullptr;
}

// The partition and posterior outputs of a checked fit call: the vectors
// given, or fresh ones (when NULL) whose elements are set to 0 over the
// threads; the start a.start (when set) then copied into the partition.
// Returns list(clust, tau), protected once more (*nprotect).  False in *run
// when the threads' scratch could not be had: info (ninfo entries) then
// holds status 99 and zeros, and the fit is not to run.
SEXP fit_outputs(FitArgs &a, SEXP clust, SEXP tau, int ninfo, int *nprotect, bool *run) {
  namespace c = vk::call;
  const R_xlen_t n = a.dims[0], g = a.dims[2];
  SEXP cv = c::output(clust, INTSXP, n, 0, nprotect);
  SEXP tv = c::output(tau, REALSXP, n * g, n, nprotect);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  ++*nprotect;
  SET_VECTOR_ELT(out, 0, cv);
  SET_VECTOR_ELT(out, 1, tv);
  a.clust = INTEGER(cv);
  a.tau = REAL(tv);
  int status = 0;
  vk::guard(&status, [&] {
    if (clust == R_NilValue && !a.start) vk::checks::zero(a.clust, n);
    if (tau == R_NilValue) vk::checks::zero(a.tau, n * g);
  });
  *run = status == 0;
  if (!*run) {
    for (int k = 0; k < ninfo; ++k) a.info[k] = 0;
    a.info[0] = status;
  } else if (a.start) {
    std::memcpy(a.clust, a.start, static_cast<std::size_t>(n) * sizeof(int));
  }
  return out;
}

// The fit (vk_fit_r) or the accelerated fit (vk_accel_r) of the table
// above; `start`: the partition of a partition start (n labels; read when
// ctl[2] = 1).  Returns list(clust, tau).
SEXP fit_call(bool accel, SEXP x, SEXP dims, SEXP ctl, SEXP tol, SEXP prior, SEXP par,
              SEXP start, SEXP clust, SEXP tau, SEXP trace, SEXP res, SEXP info) {
  FitArgs a{};
  const char *bad = fit_args(a, x, dims, 5, ctl, 5, tol, prior, par, true, clust, tau, trace,
                             res, 3, info, 4);
  if (!bad && a.ctl[2] == 1) {
    a.start = vk::call::ints(start, a.dims[0]);
    if (!a.start) bad = "start";
  }
  if (bad) Rf_error("%s: argument '%s' has the wrong type or length",
                    accel ? "vk_accel_r" : "vk_fit_r", bad);
  int np = 0;
  bool run = false;
  SEXP out = fit_outputs(a, clust, tau, 4, &np, &run);
  if (run && accel)
    accel_r(a.x, a.dims, a.ctl, a.tol, a.par, a.clust, a.tau, a.trace, a.res, a.info);
  else if (run)
    fit_r(a.x, a.dims, a.ctl, a.tol, a.prior, a.par, a.clust, a.tau, a.trace, a.res, a.info);
  UNPROTECT(np);
  return out;
}

}  // namespace

extern "C" SEXP vk_fit_r(SEXP x, SEXP dims, SEXP ctl, SEXP tol, SEXP prior, SEXP par,
                         SEXP start, SEXP clust, SEXP tau, SEXP trace, SEXP res, SEXP info) {
  return fit_call(false, x, dims, ctl, tol, prior, par, start, clust, tau, trace, res, info);
}

extern "C" SEXP vk_accel_r(SEXP x, SEXP dims, SEXP ctl, SEXP tol, SEXP prior, SEXP par,
                           SEXP start, SEXP clust, SEXP tau, SEXP trace, SEXP res, SEXP info) {
  return fit_call(true, x, dims, ctl, tol, prior, par, start, clust, tau, trace, res, info);
}

// The labelled-data fit; `labels` (n) is read, `clust` (n) is its working
// copy.  Returns list(clust, tau).
extern "C" SEXP vk_labelled_r(SEXP x, SEXP dims, SEXP ctl, SEXP tol, SEXP par, SEXP labels,
                              SEXP clust, SEXP tau, SEXP trace, SEXP res, SEXP sums,
                              SEXP info) {
  FitArgs a{};
  const char *bad = fit_args(a, x, dims, 5, ctl, 1, tol, R_NilValue, par, true, clust, tau,
                             trace, res, 1, info, 3);
  if (!bad) {
    const R_xlen_t p = a.dims[1], g = a.dims[2];
    a.start = vk::call::ints(labels, a.dims[0]);
    a.sums = vk::call::reals(sums, 2 * p * g + p * p * g);
    if (!a.start) bad = "labels";
    else if (!a.sums) bad = "sums";
  }
  if (bad) Rf_error("vk_labelled_r: argument '%s' has the wrong type or length", bad);
  int np = 0;
  bool run = false;
  SEXP out = fit_outputs(a, clust, tau, 3, &np, &run);
  if (run)
    labelled_r(a.x, a.dims, a.ctl, a.tol, a.par, a.clust, a.tau, a.trace, a.res, a.sums,
               a.info);
  UNPROTECT(np);
  return out;
}

// The two-group normal fit; returns list(clust, tau).
extern "C" SEXP vk_null_r(SEXP x, SEXP dims, SEXP ctl, SEXP tol, SEXP prior, SEXP par,
                          SEXP clust, SEXP tau, SEXP trace, SEXP res, SEXP info) {
  FitArgs a{};
  const char *bad = fit_args(a, x, dims, 4, ctl, 2, tol, prior, par, false, clust, tau, trace,
                             res, 1, info, 3);
  if (bad) Rf_error("vk_null_r: argument '%s' has the wrong type or length", bad);
  int np = 0;
  bool run = false;
  SEXP out = fit_outputs(a, clust, tau, 3, &np, &run);
  if (run)
    null_r(a.x, a.dims, a.ctl, a.tol, a.prior, a.par, a.clust, a.tau, a.trace, a.res, a.info);
  UNPROTECT(np);
  return out;
}

namespace {

// The n x p double matrix x's extents, or false.
bool matrix_dims(SEXP x, R_xlen_t &n, R_xlen_t &p) {
  if (TYPEOF(x) != REALSXP) return false;
  SEXP d = Rf_getAttrib(x, R_DimSymbol);
  if (TYPEOF(d) != INTSXP || XLENGTH(d) != 2) return false;
  n = INTEGER(d)[0];
  p = INTEGER(d)[1];
  return n >= 0 && p >= 0 && XLENGTH(x) == n * p;
}

}  // namespace

// count (1) = the number of distinct rows of the double matrix x, counted
// up to limit (1; 0 or less: no limit); -1 when its scratch cannot be had.
extern "C" SEXP vk_count_distinct_rows(SEXP x, SEXP limit, SEXP count) {
  R_xlen_t n = 0, p = 0;
  int *lim = vk::call::ints(limit, 1), *cnt = vk::call::ints(count, 1);
  if (!matrix_dims(x, n, p) || !lim || !cnt)
    Rf_error("vk_count_distinct_rows: x must be a double matrix, limit and count one integer");
  const double *v = REAL(x);
  const vk::idx most = *lim > 0 ? *lim : static_cast<vk::idx>(n > 0 ? n : 1);
  *cnt = -1;
  vk::guard(nullptr, [&] { *cnt = static_cast<int>(vk::distinct_rows(v, n, p, most)); });
  return R_NilValue;
}

// out (8 p) = the column summaries of the double matrix x
// (datachecks.hpp), the moments when moments (1) is 1; status (1): 0, or
// 99 when scratch or threads cannot be had.
extern "C" SEXP vk_columns_r(SEXP x, SEXP moments, SEXP out, SEXP status) {
  R_xlen_t n = 0, p = 0;
  const bool shaped = matrix_dims(x, n, p);
  int *mom = vk::call::ints(moments, 1), *st = vk::call::ints(status, 1);
  double *o = shaped ? vk::call::reals(out, vk::checks::kColumnEntries * p) : nullptr;
  if (!o || !mom || !st) Rf_error("vk_columns_r: arguments of the wrong type or length");
  const double *v = REAL(x);
  *st = 0;
  vk::guard(st, [&] { vk::checks::column_summary(v, n, p, *mom == 1, o); });
  return R_NilValue;
}

// z (n p; NULL: allocated here, an n x p matrix) = the standardised copy of
// the double matrix x by centre (p) and scale (p); status as vk_columns_r's.
// Returns z.
extern "C" SEXP vk_standardise_r(SEXP x, SEXP centre, SEXP scale, SEXP z, SEXP status) {
  R_xlen_t n = 0, p = 0;
  const bool shaped = matrix_dims(x, n, p);
  double *c = shaped ? vk::call::reals(centre, p) : nullptr;
  double *s = shaped ? vk::call::reals(scale, p) : nullptr;
  const bool zok = shaped && vk::call::output_ok(z, REALSXP, n * p);
  int *st = vk::call::ints(status, 1);
  if (!c || !s || !zok || !st) Rf_error("vk_standardise_r: arguments of the wrong type or length");
  int np = 0;
  SEXP zv = vk::call::output(z, REALSXP, n * p, n, &np);
  double *out = REAL(zv);
  const double *v = REAL(x);
  *st = 0;
  vk::guard(st, [&] { vk::checks::standardise(v, n, p, c, s, out); });
  UNPROTECT(np);
  return zv;
}

// logden (n g; NULL: allocated here, an n x g matrix) = the log-densities
// of the g components of family distr (1) with mu (p g), sigma (p p g), dof
// (g), delta (p g) at the rows of the double matrix x, column j divided by
// sd[j, k] (p g) for component k, less shift[k] (g); status (1): the
// density routine's status (logden complete only when 0).  Returns logden.
extern "C" SEXP vk_logden_r(SEXP x, SEXP distr, SEXP mu, SEXP sigma, SEXP dof, SEXP delta,
                            SEXP sd, SEXP shift, SEXP logden, SEXP status) {
  R_xlen_t n = 0, p = 0;
  const bool shaped = matrix_dims(x, n, p);
  const R_xlen_t g = vk::call::length_of(dof, REALSXP);
  int *d = vk::call::ints(distr, 1), *st = vk::call::ints(status, 1);
  double *m = nullptr, *s = nullptr, *dl = nullptr, *scale = nullptr, *sh = nullptr;
  bool outok = false;
  if (shaped && n >= 1 && p >= 1 && g >= 1) {
    m = vk::call::reals(mu, p * g);
    s = vk::call::reals(sigma, p * p * g);
    dl = vk::call::reals(delta, p * g);
    scale = vk::call::reals(sd, p * g);
    sh = vk::call::reals(shift, g);
    outok = vk::call::output_ok(logden, REALSXP, n * g);
  }
  if (!d || !st || !m || !s || !dl || !scale || !sh || !outok)
    Rf_error("vk_logden_r: arguments of the wrong type or length");
  int np = 0;
  SEXP lv = vk::call::output(logden, REALSXP, n * g, n, &np);
  double *out = REAL(lv);
  const double *v = REAL(x);
  double *df = REAL(dof);
  *st = 0;
  vk::guard(st, [&] {
    *st = vk::checks::scaled_logden(*d, v, n, p, g, m, s, df, dl, scale, sh, out);
  });
  UNPROTECT(np);
  return lv;
}

// out (n; NULL: allocated here) = the mixture log-density of every row of
// the log-densities ld (an n x g double matrix) with log proportions logpro
// (g); status (1): 0, 1 when ld holds NA or NaN (out incomplete), 99 as
// above.  Returns out.
extern "C" SEXP vk_mixdens_r(SEXP ld, SEXP logpro, SEXP out, SEXP status) {
  R_xlen_t n = 0, g = 0;
  const bool shaped = matrix_dims(ld, n, g);
  double *lp = shaped && g >= 1 ? vk::call::reals(logpro, g) : nullptr;
  const bool ook = shaped && vk::call::output_ok(out, REALSXP, n);
  int *st = vk::call::ints(status, 1);
  if (!lp || !ook || !st) Rf_error("vk_mixdens_r: arguments of the wrong type or length");
  int np = 0;
  SEXP ov = vk::call::output(out, REALSXP, n, 0, &np);
  double *o = REAL(ov);
  const double *v = REAL(ld);
  *st = 0;
  vk::guard(st, [&] { *st = vk::checks::mixture_logdens(v, n, g, lp, o); });
  UNPROTECT(np);
  return ov;
}

// out (n; NULL: allocated here) = the nearest of the columns of centres
// (p x g doubles) to every row of the double matrix x (datachecks.hpp);
// status as vk_columns_r's.  Returns out.
extern "C" SEXP vk_nearest_r(SEXP x, SEXP centres, SEXP out, SEXP status) {
  R_xlen_t n = 0, p = 0;
  const bool shaped = matrix_dims(x, n, p);
  const R_xlen_t len = vk::call::length_of(centres, REALSXP);
  const R_xlen_t g = p > 0 ? len / p : 0;
  const bool ook = shaped && vk::call::output_ok(out, INTSXP, n);
  int *st = vk::call::ints(status, 1);
  if (!ook || !st || g < 1 || g * p != len)
    Rf_error("vk_nearest_r: arguments of the wrong type or length");
  int np = 0;
  SEXP ov = vk::call::output(out, INTSXP, n, 0, &np);
  int *o = INTEGER(ov);
  const double *v = REAL(x), *c = REAL(centres);
  *st = 0;
  vk::guard(st, [&] { vk::checks::nearest(v, n, p, c, g, o); });
  UNPROTECT(np);
  return ov;
}

// The labels of the integer vector cl (n) renamed in order of first
// appearance, match(cl, unique(cl)) (datachecks.hpp), as a fresh integer
// vector; status (1): 0, 1 when the labels are left to R (the result then
// unset), 99 as vk_columns_r's.
extern "C" SEXP vk_canonical_r(SEXP cl, SEXP status) {
  const R_xlen_t n = vk::call::length_of(cl, INTSXP);
  int *st = vk::call::ints(status, 1);
  if (n < 0 || !st) Rf_error("vk_canonical_r: arguments of the wrong type or length");
  SEXP ov = PROTECT(Rf_allocVector(INTSXP, n));
  int *o = INTEGER(ov);
  const int *v = INTEGER(cl);
  *st = 0;
  vk::guard(st, [&] { *st = vk::checks::canonical_labels(v, n, o) ? 0 : 1; });
  UNPROTECT(1);
  return ov;
}

// A fresh nrow x (length(v) / nrow) double matrix with the values of the
// double vector v (copied over the threads) and the dimnames dn (a list of
// two, or NULL); status (1): 0, or 99 as vk_columns_r's.
extern "C" SEXP vk_matrix_r(SEXP v, SEXP nrow, SEXP dn, SEXP status) {
  const R_xlen_t len = vk::call::length_of(v, REALSXP);
  int *nr = vk::call::ints(nrow, 1), *st = vk::call::ints(status, 1);
  if (len < 0 || !nr || !st || *nr < 1 || len % *nr != 0 ||
      (dn != R_NilValue && (TYPEOF(dn) != VECSXP || XLENGTH(dn) != 2)))
    Rf_error("vk_matrix_r: arguments of the wrong type or length");
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, *nr, static_cast<int>(len / *nr)));
  if (dn != R_NilValue) Rf_setAttrib(out, R_DimNamesSymbol, dn);
  double *o = REAL(out);
  const double *x = REAL(v);
  *st = 0;
  vk::guard(st, [&] { vk::checks::copy(x, len, o); });
  UNPROTECT(1);
  return out;
}

// res (2) = the check of the labels v (an integer or double vector) as
// labels of g (1 integer) components (datachecks.hpp): its code, and the
// 1-based index of the first label outside 1..g (code 2; else 0).
extern "C" SEXP vk_check_labels_r(SEXP v, SEXP g, SEXP res) {
  const int type = TYPEOF(v);
  int *gg = vk::call::ints(g, 1), *r = vk::call::ints(res, 2);
  if ((type != INTSXP && type != REALSXP) || !gg || !r)
    Rf_error("vk_check_labels_r: arguments of the wrong type or length");
  const R_xlen_t n = XLENGTH(v);
  vk::idx first = -1;
  r[0] = type == INTSXP ? vk::checks::check_labels(INTEGER(v), n, *gg, &first)
                        : vk::checks::check_labels(REAL(v), n, *gg, &first);
  r[1] = r[0] == 2 ? static_cast<int>(first + 1) : 0;
  return R_NilValue;
}

// counts (g g, fresh) = the table of the pairs of labels of the integer
// vectors a and b (n each) in 1..g (g: 1 integer), as tabulate((a - 1L) * g
// + b, g * g); status (1): 0, 1 when a label is outside 1..g (counts then
// unset), 99 as above.  Returns counts.
extern "C" SEXP vk_label_pairs_r(SEXP a, SEXP b, SEXP g, SEXP status) {
  const R_xlen_t n = vk::call::length_of(a, INTSXP);
  int *gg = vk::call::ints(g, 1), *st = vk::call::ints(status, 1);
  if (n < 0 || vk::call::length_of(b, INTSXP) != n || !gg || !st || *gg < 1 ||
      static_cast<R_xlen_t>(*gg) * *gg > R_XLEN_T_MAX / 2)
    Rf_error("vk_label_pairs_r: arguments of the wrong type or length");
  const R_xlen_t m = static_cast<R_xlen_t>(*gg) * *gg;
  SEXP ov = PROTECT(Rf_allocVector(INTSXP, m));
  int *o = INTEGER(ov);
  const int *av = INTEGER(a), *bv = INTEGER(b);
  *st = 0;
  vk::guard(st, [&] { *st = vk::checks::label_pairs(av, bv, n, *gg, o) ? 0 : 1; });
  UNPROTECT(1);
  return ov;
}

// out (1) = 1 when every value of the double vector v is finite, else 0.
extern "C" SEXP vk_finite_r(SEXP v, SEXP out) {
  const R_xlen_t n = vk::call::length_of(v, REALSXP);
  int *o = vk::call::ints(out, 1);
  if (n < 0 || !o) Rf_error("vk_finite_r: arguments of the wrong type or length");
  const double *x = REAL(v);
  *o = 0;
  int st = 0;
  vk::guard(&st, [&] { *o = vk::checks::all_finite(x, n) ? 1 : 0; });
  return R_NilValue;
}

// out (1) = the sum of the log posterior probabilities (floored at the
// smallest double) of the components clust (n labels) assigns, tau an
// n x g double matrix (datachecks.hpp); status (1): 0, 1 when a label is
// outside 1..g (out untouched), 99 as vk_columns_r's.
extern "C" SEXP vk_logpost_r(SEXP tau, SEXP clust, SEXP out, SEXP status) {
  R_xlen_t n = 0, g = 0;
  const bool shaped = matrix_dims(tau, n, g);
  int *cl = shaped ? vk::call::ints(clust, n) : nullptr, *st = vk::call::ints(status, 1);
  double *o = vk::call::reals(out, 1);
  if (!cl || !o || !st) Rf_error("vk_logpost_r: arguments of the wrong type or length");
  const double *t = REAL(tau);
  *st = 0;
  vk::guard(st, [&] { *st = vk::checks::assigned_logpost(t, n, g, cl, o) ? 0 : 1; });
  return R_NilValue;
}

// The climb's log-likelihood and gradient (src/core/edge.hpp) of g
// skew-normal or skew-t components at the rows of the n x p double matrix
// x.  ctl: tdist (1: skew-t), dp (1: fac and skew are the factors of Omega
// and eta, else of Sigma and delta), grad (1: the gradient); eval, sums,
// dofd (g integers each: evaluate the component, else take column k of
// cache; form its gradient; with the degrees-of-freedom difference); mu
// (p g), fac (p p g), skew (p g), dof (g), dofpm (2 g), logpro (g); cache
// (n g, or empty when every component is evaluated); w (n row weights for
// g = 1, or empty: a mixture); ld, tau (n g each, or NULL: allocated here
// after the checks); out (edge::out_size), status (0; 1 when a component's
// Omega cannot be factorised, ld and tau then unset; 99 when scratch cannot
// be had).  Returns list(ld, tau).
extern "C" SEXP vk_edge_r(SEXP x, SEXP ctl, SEXP eval, SEXP sums, SEXP dofd, SEXP mu,
                          SEXP fac, SEXP skew, SEXP dof, SEXP dofpm, SEXP logpro, SEXP cache,
                          SEXP w, SEXP ld, SEXP tau, SEXP out, SEXP status) {
  namespace c = vk::call;
  R_xlen_t n = 0, p = 0;
  const bool shaped = matrix_dims(x, n, p);
  const R_xlen_t g = c::length_of(eval, INTSXP);
  vk::edge::Problem pb;
  const int *cv = c::ints(ctl, 3);
  int *st = c::ints(status, 1);
  double *o = nullptr;
  bool ok = shaped && n >= 1 && p >= 1 && g >= 1 && cv && st;
  if (ok) {
    pb.n = n;
    pb.p = p;
    pb.g = g;
    pb.x = REAL(x);
    pb.tdist = cv[0] == 1;
    pb.dp = cv[1] == 1;
    pb.grad = cv[2] == 1;
    pb.eval = INTEGER(eval);
    pb.sums = c::ints(sums, g);
    pb.dofd = c::ints(dofd, g);
    pb.mu = c::reals(mu, p * g);
    pb.fac = c::reals(fac, p * p * g);
    pb.skew = c::reals(skew, p * g);
    pb.dof = c::reals(dof, g);
    pb.dofpm = c::reals(dofpm, 2 * g);
    pb.logpro = c::reals(logpro, g);
    bool all = true;
    for (R_xlen_t k = 0; k < g; ++k) all = all && pb.eval[k] == 1;
    const bool weighted = c::length_of(w, REALSXP) != 0;
    pb.cache = all ? nullptr : c::reals(cache, n * g);
    pb.w = weighted ? c::reals(w, n) : nullptr;
    o = c::reals(out, vk::edge::out_size(p, g));
    ok = pb.sums && pb.dofd && pb.mu && pb.fac && pb.skew && pb.dof && pb.dofpm && pb.logpro &&
         (all || pb.cache) && (!weighted || (pb.w && g == 1)) &&
         c::output_ok(ld, REALSXP, n * g) && c::output_ok(tau, REALSXP, n * g) && o;
  }
  if (!ok) Rf_error("vk_edge_r: arguments of the wrong type or length");
  int np = 0;
  SEXP lv = c::output(ld, REALSXP, n * g, n, &np);
  SEXP tv = c::output(tau, REALSXP, n * g, n, &np);
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
  ++np;
  SET_VECTOR_ELT(res, 0, lv);
  SET_VECTOR_ELT(res, 1, tv);
  double *ldv = REAL(lv), *tvv = REAL(tv);
  *st = 0;
  vk::guard(st, [&] { *st = vk::edge::loglik(pb, ldv, tvv, o); });
  UNPROTECT(np);
  return res;
}

// The climb's log-likelihood with its gradient in the climb's coordinates
// (edge::climb) at the coordinates v (a double vector) of g components
// of the n x p double matrix x.  ctl (5 integers): tdist, dp, shared
// (one factor for every component), form (edge::Form), g; held (g norms,
// NaN where eta is free, or empty: none held); free, dofs (g integers
// each); cache (n g, or empty: every component evaluated); w (n row
// weights for g = 1, or empty); status (0, 1 when a component's Omega
// cannot be factorised, 99 when scratch cannot be had).  Returns a fresh
// double vector: the log-likelihood and the gradient (1 + length(v)).
extern "C" SEXP vk_edge_climb_r(SEXP x, SEXP ctl, SEXP v, SEXP held, SEXP free, SEXP dofs,
                                SEXP cache, SEXP w, SEXP status) {
  namespace c = vk::call;
  R_xlen_t n = 0, p = 0;
  const bool shaped = matrix_dims(x, n, p);
  const int *cv = c::ints(ctl, 5);
  int *st = c::ints(status, 1);
  vk::edge::Climb cl;
  const double *vv = nullptr;
  bool ok = shaped && n >= 1 && p >= 1 && cv && st && cv[3] >= 0 && cv[3] <= 2 && cv[4] >= 1;
  if (ok) {
    const R_xlen_t g = cv[4];
    cl.n = n;
    cl.p = p;
    cl.g = g;
    cl.x = REAL(x);
    cl.tdist = cv[0] == 1;
    cl.dp = cv[1] == 1;
    cl.shared = cv[2] == 1;
    cl.form = static_cast<vk::edge::Form>(cv[3]);
    vv = c::reals(v, vk::edge::climb_size(cl));
    const bool holds = c::length_of(held, REALSXP) != 0, cached = c::length_of(cache, REALSXP) != 0,
               weighted = c::length_of(w, REALSXP) != 0;
    cl.held = holds ? c::reals(held, g) : nullptr;
    cl.free = c::ints(free, g);
    cl.dofs = c::ints(dofs, g);
    cl.cache = cached ? c::reals(cache, n * g) : nullptr;
    cl.w = weighted ? c::reals(w, n) : nullptr;
    ok = vv && cl.free && cl.dofs && (!holds || cl.held) && (!cached || cl.cache) &&
         (!weighted || (cl.w && g == 1));
  }
  if (!ok) Rf_error("vk_edge_climb_r: arguments of the wrong type or length");
  SEXP ov = PROTECT(Rf_allocVector(REALSXP, 1 + vk::edge::climb_size(cl)));
  double *o = REAL(ov);
  *st = 0;
  vk::guard(st, [&] { *st = vk::edge::climb(cl, vv, o); });
  UNPROTECT(1);
  return ov;
}

// One skew-normal component's weighted log-likelihood with Omega profiled
// out and its gradient in mu and eta (edge::profile) at mu and eta (p
// doubles each) for the rows of the n x p double matrix x with weights w
// (n doubles); status (0, 1 when the weighted scatter cannot be factorised,
// 99 when scratch cannot be had).  Returns a fresh double vector of
// edge::profile_size(p): the value, the gradient in mu and in eta, the
// weighted scatter S (p x p).
extern "C" SEXP vk_edge_profile_r(SEXP x, SEXP w, SEXP mu, SEXP eta, SEXP status) {
  namespace c = vk::call;
  R_xlen_t n = 0, p = 0;
  const bool shaped = matrix_dims(x, n, p);
  int *st = c::ints(status, 1);
  const double *wv = shaped ? c::reals(w, n) : nullptr, *m = shaped ? c::reals(mu, p) : nullptr,
               *e = shaped ? c::reals(eta, p) : nullptr;
  if (!shaped || n < 1 || p < 1 || !st || !wv || !m || !e)
    Rf_error("vk_edge_profile_r: arguments of the wrong type or length");
  SEXP ov = PROTECT(Rf_allocVector(REALSXP, vk::edge::profile_size(p)));
  double *o = REAL(ov);
  const double *xv = REAL(x);
  *st = 0;
  vk::guard(st, [&] { *st = vk::edge::profile(n, p, xv, wv, m, e, o); });
  UNPROTECT(1);
  return ov;
}

// traits = known, has degrees of freedom, has skewness vectors: what the
// family of code *distr is (all 0 for an unknown code); the R layer's
// tests check its own table of families against it.
extern "C" void vk_family_r(int *distr, int *traits) {
  traits[0] = traits[1] = traits[2] = 0;
  vk::with_family(*distr, [&](auto tag) {
    using F = typename decltype(tag)::type;
    traits[0] = 1;
    traits[1] = F::kHasDof ? 1 : 0;
    traits[2] = F::kHasSkew ? 1 : 0;
  });
}

extern "C" void vk_set_threads(int *n);  // src/core/parallel.cpp

// ---- the rows a shard's worker holds (.Call, R/shards.R) --------------------
//
// A worker's standardised rows and the scratch of its E-step live in one
// vk::shard::Held (shards.hpp) behind an external pointer of the worker's R
// session: made empty by vk_shard_new_r, filled by vk_shard_hold_r (which
// releases what it held before), released by its finalizer when R collects
// the pointer or the session ends, or at once by vk_shard_free_r.  Each
// iteration is one vk_shard_step_r on the rows in place: nothing is copied
// and no scratch is obtained after the first.  Arguments are checked before
// anything else (an R error on a mismatch); after that no R call can jump.
// A pointer without rows (one restored from a saved session) gives status
// -2.
namespace {

void held_release(SEXP ptr) {
  delete static_cast<vk::shard::Held *>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

vk::shard::Held *held_of(SEXP ptr) {
  return static_cast<vk::shard::Held *>(R_ExternalPtrAddr(ptr));
}

void check_holder(SEXP ptr, const char *who) {
  if (TYPEOF(ptr) != EXTPTRSXP) Rf_error("%s: 'ptr' is not a shard's holder", who);
}

// The opening of an entry point over a holder: ptr, the integer arguments
// a (length na) and status checked (an R error on a mismatch), then the
// holder's rows; null, with status -2, when it holds none.
vk::shard::Held *held_args(SEXP ptr, SEXP a, R_xlen_t na, SEXP status, const int **av,
                           int **st, const char *who) {
  check_holder(ptr, who);
  *av = vk::call::ints(a, na);
  *st = vk::call::ints(status, 1);
  if (!*av || !*st) Rf_error("%s: arguments of the wrong type or length", who);
  vk::shard::Held *h = held_of(ptr);
  if (!h) **st = -2;
  return h;
}

}  // namespace

extern "C" SEXP vk_shard_new_r() {
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(ptr, held_release, TRUE);
  UNPROTECT(1);
  return ptr;
}

// dims: n, p; rows: the pieces' row counts (each at least 1, adding up to
// n); z: n x p doubles.  status: 0, or 99 (scratch; nothing held then).
extern "C" SEXP vk_shard_hold_r(SEXP ptr, SEXP z, SEXP dims, SEXP rows, SEXP status) {
  check_holder(ptr, "vk_shard_hold_r");
  const int *d = vk::call::ints(dims, 2);
  int *st = vk::call::ints(status, 1);
  const R_xlen_t np = vk::call::length_of(rows, INTSXP);
  const double *zz = d && d[0] > 0 && d[1] > 0
                         ? vk::call::reals(z, static_cast<R_xlen_t>(d[0]) * d[1]) : nullptr;
  bool fits = np >= 1 && zz != nullptr;
  if (fits) {
    const int *r = INTEGER(rows);
    R_xlen_t total = 0;
    for (R_xlen_t j = 0; j < np; ++j) {
      if (r[j] < 1) fits = false;
      total += r[j];
    }
    fits = fits && total == d[0];
  }
  if (!st || !fits) Rf_error("vk_shard_hold_r: arguments of the wrong type or length");
  held_release(ptr);
  *st = 0;
  vk::shard::Held *h = nullptr;
  vk::guard(st, [&] { h = new vk::shard::Held(zz, d[0], d[1], INTEGER(rows), np); });
  if (h) R_SetExternalPtrAddr(ptr, h);
  return R_NilValue;
}

extern "C" SEXP vk_shard_free_r(SEXP ptr) {
  check_holder(ptr, "vk_shard_free_r");
  held_release(ptr);
  return R_NilValue;
}

// One iteration's share over the held rows.  ctl: distr, g, keep (1: the
// posterior probabilities into tau, n x g), threads; par packed
// (shards.hpp); sums: vk_shard_size entries.  status as vk_shard_sums, or
// -2.
extern "C" SEXP vk_shard_step_r(SEXP ptr, SEXP ctl, SEXP par, SEXP sums, SEXP tau,
                                SEXP status) {
  const int *c = nullptr;
  int *st = nullptr;
  vk::shard::Held *h = held_args(ptr, ctl, 4, status, &c, &st, "vk_shard_step_r");
  if (!h) return R_NilValue;
  int distr = c[0], p = static_cast<int>(h->p()), g = c[1], size = 0;
  vk_shard_size(&distr, &p, &g, &size);
  const R_xlen_t pg = static_cast<R_xlen_t>(p) * g;
  double *pv = size > 0 ? vk::call::reals(par, 2 * g + 2 * pg + p * pg) : nullptr;
  double *sv = size > 0 ? vk::call::reals(sums, size) : nullptr;
  double *tv = c[2] == 1 ? vk::call::reals(tau, static_cast<R_xlen_t>(h->n()) * g) : nullptr;
  if (size <= 0) {
    *st = -1;
    return R_NilValue;
  }
  if (!pv || !sv || (c[2] == 1 && !tv))
    Rf_error("vk_shard_step_r: arguments of the wrong type or length");
  int threads = c[3];
  vk_set_threads(&threads);
  *st = 99;
  vk::guard(st, [&] { *st = h->sums(distr, g, pv, sv, tv); });
  return R_NilValue;
}

// Piece j (1-based) of the held rows into out (its rows x p).  status 0,
// or -2.
extern "C" SEXP vk_shard_piece_r(SEXP ptr, SEXP j, SEXP out, SEXP status) {
  const int *jj = nullptr;
  int *st = nullptr;
  vk::shard::Held *h = held_args(ptr, j, 1, status, &jj, &st, "vk_shard_piece_r");
  if (!h) return R_NilValue;
  const bool in = *jj >= 1 && *jj <= h->pieces();
  double *o = in ? vk::call::reals(out, h->piece_rows(*jj - 1) * h->p()) : nullptr;
  if (!o) Rf_error("vk_shard_piece_r: arguments of the wrong type or length");
  h->piece(*jj - 1, o);
  *st = 0;
  return R_NilValue;
}
// Internal entry points of the R layer, registered after the declared
// routines and never exported: the shard sums, the thread setting and the
// family traits (.C); the fits, the passes over the data and the rows a
// shard's worker holds (.Call, below).
#define VK_INTERNAL_ROUTINES(X)                                             \
  X(vk_shard_size) X(vk_shard_sums) X(vk_shard_finish) X(vk_shard_settled) \
  X(vk_set_threads) X(vk_family_r)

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

// The .Call entry points with their argument counts.
template <class F>
struct Arity;
template <class... A>
struct Arity<SEXP (*)(A...)> {
  static constexpr int count = static_cast<int>(sizeof...(A));
};
#define VK_CALL(name) {#name, as_dl_func(&name), Arity<decltype(&name)>::count},
const R_CallMethodDef kCallTable[] = {
    VK_CALL(vk_fit_r) VK_CALL(vk_accel_r) VK_CALL(vk_labelled_r) VK_CALL(vk_null_r)
    VK_CALL(vk_count_distinct_rows) VK_CALL(vk_columns_r) VK_CALL(vk_standardise_r)
    VK_CALL(vk_logden_r) VK_CALL(vk_mixdens_r) VK_CALL(vk_nearest_r)
    VK_CALL(vk_finite_r) VK_CALL(vk_logpost_r) VK_CALL(vk_canonical_r)
    VK_CALL(vk_label_pairs_r) VK_CALL(vk_check_labels_r)
    VK_CALL(vk_matrix_r) VK_CALL(vk_edge_r) VK_CALL(vk_edge_climb_r)
    VK_CALL(vk_edge_profile_r)
    VK_CALL(vk_shard_new_r) VK_CALL(vk_shard_hold_r) VK_CALL(vk_shard_free_r)
    VK_CALL(vk_shard_step_r) VK_CALL(vk_shard_piece_r) {nullptr, nullptr, 0}};
#undef VK_CALL

}  // namespace

extern "C" __attribute__((visibility("default"))) void R_init_velkora(DllInfo *dll) {
  static const Table table = host_callable_table();
  R_registerRoutines(dll, table.rows, kCallTable, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);
}
