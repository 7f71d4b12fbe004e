// vkh_roles.hpp -- what each argument of an exported routine is, for the
// reliability harness (fuzz targets, fault injection, reentrancy, size and
// reproducibility tests).
//
// Every argument of every routine gets a role: its type, its extent in terms
// of the counts n, p, g and itmax (the extent the caller allocates, widened
// with negative counts as 0), whether the routine may write it, and how a
// plausible value is made up for it.
#ifndef VKH_ROLES_HPP
#define VKH_ROLES_HPP

#include <cstdint>

namespace vkh {

// D: double array, I: int array, V: double passed by value, F: function.
enum class T : std::uint8_t { D, I, V, F };
enum class Ext : std::uint8_t { One, Two, N, P, G, NP, PG, PPG, NG, PP, It };
enum class Dir : std::uint8_t { In, Out, InOut };
enum class Fill : std::uint8_t {
  Data, CountN, CountP, CountG, Cov, Distr, Itmax, Niter, Fix, Eps, Upper,
  Pro, Mu, Sigma, Dof, Delta, Tau, LogDen, Weight, SumTau, GSum, DofConst,
  Junk, JunkI, Labels, Status, DofFlag, Spd, Values, Index, RepVal, Scalar,
  Coef, Tol, Maxit, Func
};

//      role       type ext  dir    fill
#define VKH_ROLES(R)                     \
  R(X,        D, NP,  In,    Data)       \
  R(N,        I, One, In,    CountN)     \
  R(P,        I, One, In,    CountP)     \
  R(G,        I, One, In,    CountG)     \
  R(COV,      I, One, In,    Cov)        \
  R(DISTR,    I, One, In,    Distr)      \
  R(ITMAX,    I, One, In,    Itmax)      \
  R(NITER,    I, One, In,    Niter)      \
  R(FIX,      I, One, In,    Fix)        \
  R(EPS,      D, One, In,    Eps)        \
  R(UPPER,    D, One, In,    Upper)      \
  R(PRO_I,    D, G,   In,    Pro)        \
  R(PRO_IO,   D, G,   InOut, Pro)        \
  R(PRO_O,    D, G,   Out,   Junk)       \
  R(MU_I,     D, PG,  In,    Mu)         \
  R(MU_IO,    D, PG,  InOut, Mu)         \
  R(MU_O,     D, PG,  Out,   Junk)       \
  R(SIG_I,    D, PPG, In,    Sigma)      \
  R(SIG_IO,   D, PPG, InOut, Sigma)      \
  R(SIG_O,    D, PPG, Out,   Junk)       \
  R(DOF_I,    D, G,   In,    Dof)        \
  R(DOF_IO,   D, G,   InOut, Dof)        \
  R(DOF_O,    D, G,   Out,   Junk)       \
  R(DEL_I,    D, PG,  In,    Delta)      \
  R(DEL_IO,   D, PG,  InOut, Delta)      \
  R(DEL_O,    D, PG,  Out,   Junk)       \
  R(TAU_I,    D, NG,  In,    Tau)        \
  R(TAU_IO,   D, NG,  InOut, Tau)        \
  R(LOGD_IO,  D, NG,  InOut, LogDen)     \
  R(NG_O,     D, NG,  Out,   Junk)       \
  R(W_I,      D, NG,  In,    Weight)     \
  R(SUMTAU_I, D, G,   In,    SumTau)     \
  R(GS_I,     D, G,   In,    GSum)       \
  R(DOFC_I,   D, G,   In,    DofConst)   \
  R(GS_O,     D, G,   Out,   Junk)       \
  R(D1_O,     D, One, Out,   Junk)       \
  R(D1_IO,    D, One, InOut, Scalar)     \
  R(TRACE_O,  D, It,  Out,   Junk)       \
  R(CLUST_I,  I, N,   In,    Labels)     \
  R(CLUST_O,  I, N,   Out,   JunkI)      \
  R(CLUST_IO, I, N,   InOut, Labels)     \
  R(STATUS,   I, One, InOut, Status)     \
  R(FLAG_I,   I, G,   In,    DofFlag)    \
  R(SPARE,    D, One, In,    Junk)       \
  R(PG_O,     D, PG,  Out,   Junk)       \
  R(PPG_O,    D, PPG, Out,   Junk)       \
  R(SMAT_I,   D, PP,  In,    Spd)        \
  R(MAT_IO,   D, PP,  InOut, Spd)        \
  R(MAT_O,    D, PP,  Out,   Junk)       \
  R(IP_O,     I, P,   Out,   JunkI)      \
  R(I1_O,     I, One, Out,   JunkI)      \
  R(VN_I,     D, N,   In,    Values)     \
  R(VN_IO,    D, N,   InOut, Values)     \
  R(IN_IO,    I, N,   InOut, Index)      \
  R(REPVAL,   V, One, In,    RepVal)     \
  R(SCAL_P,   D, One, In,    Scalar)     \
  R(SCAL_V,   V, One, In,    Scalar)     \
  R(COEF,     D, Two, In,    Coef)       \
  R(TOL_IO,   D, One, InOut, Tol)        \
  R(MAXIT_IO, I, One, InOut, Maxit)      \
  R(FN,       F, One, In,    Func)

namespace r {
enum Role : std::uint8_t {
#define VKH_ROLE_ENUM(name, t, e, d, f) name,
  VKH_ROLES(VKH_ROLE_ENUM)
#undef VKH_ROLE_ENUM
};
}  // namespace r
using Role = r::Role;

struct RoleInfo {
  const char *name;
  T type;
  Ext ext;
  Dir dir;
  Fill fill;
};

inline const RoleInfo &info(Role role) {
  static const RoleInfo table[] = {
#define VKH_ROLE_INFO(name, t, e, d, f) {#name, T::t, Ext::e, Dir::d, Fill::f},
      VKH_ROLES(VKH_ROLE_INFO)
#undef VKH_ROLE_INFO
  };
  return table[role];
}

}  // namespace vkh

#endif
