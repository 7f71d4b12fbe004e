// fuzz_routines -- libFuzzer target over one group of exported routines
// (VKH_GROUPS, set per binary).  An input picks the routine, the counts (n,
// p, g small, zero and negative included), the codes, the way values are
// made up and any number of hostile values placed anywhere; the arguments
// are allocated at exactly the extents the caller would allocate.  Beyond
// the sanitizers, a call must leave its inputs untouched, write only status
// codes of its own table, and (zero finder) stay within its call budget.
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vkh_case.hpp"

// The routine groups (bits of vkh::Group) of this binary.
extern const unsigned vkh_fuzz_groups;

namespace {

const std::vector<const vkh::Routine *> &group() {
  static const std::vector<const vkh::Routine *> all = [] {
    std::vector<const vkh::Routine *> v;
    for (const vkh::Routine &r : vkh::catalogue())
      if (r.group & vkh_fuzz_groups) v.push_back(&r);
    return v;
  }();
  return all;
}

// Known open faults (fuzz/known.txt, named by VKH_KNOWN): lines
// "PATTERN COND..." where PATTERN is a glob over routine names and each COND
// is VAR OP VALUE over n, p, g, covtype, distr, itmax (OP one of < <= == !=
// >= >).  Inputs matching one are not run, so that a fault already reported
// does not hide the others; the run lists what it skipped.
struct Known {
  std::string pattern, text;
  std::vector<std::string> conds;
};

const std::vector<Known> &known() {
  static const std::vector<Known> k = [] {
    std::vector<Known> v;
    const char *path = std::getenv("VKH_KNOWN");
    if (!path) return v;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      Known e;
      e.text = line;
      ls >> e.pattern;
      std::string c;
      while (ls >> c) e.conds.push_back(c);
      v.push_back(e);
    }
    return v;
  }();
  return k;
}

bool holds(const std::string &cond, const vkh::Params &q) {
  static const char *const ops[] = {"<=", ">=", "==", "!=", "<", ">"};
  for (const char *op : ops) {
    const std::size_t at = cond.find(op);
    if (at == std::string::npos) continue;
    const std::string var = cond.substr(0, at);
    const long val = std::atol(cond.c_str() + at + std::string(op).size());
    const long x = var == "n" ? q.n : var == "p" ? q.p : var == "g" ? q.g
                 : var == "covtype" ? q.covtype : var == "distr" ? q.distr
                 : var == "itmax" ? q.itmax : 0;
    const std::string o = op;
    return o == "<=" ? x <= val : o == ">=" ? x >= val : o == "==" ? x == val
         : o == "!=" ? x != val : o == "<" ? x < val : x > val;
  }
  return false;
}

bool is_known(const vkh::Routine &rt, const vkh::Params &q) {
  for (const Known &k : known()) {
    if (fnmatch(k.pattern.c_str(), rt.name, 0) != 0) continue;
    bool all = true;
    for (const std::string &c : k.conds) all = all && holds(c, q);
    if (all) return true;
  }
  return false;
}

void fail(const vkh::Case &c, const std::string &what) {
  std::fprintf(stderr, "\n*** %s (n=%d p=%d g=%d covtype=%d distr=%d itmax=%d mode=%d): %s\n",
               c.rt->name, c.q.n, c.q.p, c.q.g, c.q.covtype, c.q.distr, c.q.itmax, c.q.mode,
               what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (const Known &k : known()) std::printf("skipping a known open fault: %s\n", k.text.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto &rs = group();
  if (rs.empty() || size < 1) return 0;
  vkh::Stream s(data, size);
  // the id byte picks a routine of the group
  const vkh::Routine *rt = rs[s.byte() % rs.size()];
  const vkh::Params q = vkh::decode_params(s);
  if (is_known(*rt, q)) return 0;
  vkh::Case c = vkh::make_case(*rt, q);
  vkh::mutate(c, s);
  // iteration counts are the caller's choice of work: kept bounded here
  long budget = -1;
  for (vkh::Buf &b : c.args) {
    if (b.role == vkh::r::NITER && *b.i() > 40) *b.i() = 40;
    if (b.role == vkh::r::MAXIT_IO) {
      if (*b.i() > 1000) *b.i() = 1000;
      budget = *b.i() + 1 > 0 ? *b.i() + 1 : 0;
    }
  }
  c.snapshot();
  vkh::test_function_calls() = 0;
  c.call();
  std::string err = c.check();
  if (budget >= 0 && vkh::test_function_calls() > budget)
    err += "the zero finder made " + std::to_string(vkh::test_function_calls()) +
           " calls with an iteration limit allowing " + std::to_string(budget) + "; ";
  if (!err.empty()) fail(c, err);
  return 0;
}
