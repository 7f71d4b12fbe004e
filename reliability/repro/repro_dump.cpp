// repro_dump OUT -- runs canonical calls of every host-callable routine
// (every family, structure and code; plausible and degenerate values) in
// this build and writes, per call, the routine name, each argument's type,
// its values on entry and its bits on return.  reliability/repro/repro_check.R
// replays the same calls through the installed R package and compares the
// bits: the package build and the CMake build must agree exactly.
//
// Format (little-endian): "VKRP" u32 ncases; per case: u32 name length,
// name, u32 nargs; per argument: u8 type ('d' or 'i'), u64 count, entry
// values, returned values.
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vkh_case.hpp"

namespace {

void put32(std::FILE *f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); }
void put64(std::FILE *f, std::uint64_t v) { std::fwrite(&v, 8, 1, f); }

bool host_callable(const vkh::Routine &rt) {
  for (vkh::Role r : rt.roles)
    if (vkh::info(r).type == vkh::T::V || vkh::info(r).type == vkh::T::F) return false;
  return rt.group != vkh::kSpecial;  // these return a value
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: repro_dump OUT\n");
    return 2;
  }
  std::vector<vkh::Case> cases;
  for (const vkh::Routine *rt : vkh::in_groups(~0u)) {
    if (!host_callable(*rt)) continue;
    for (int mode = 0; mode < 3; ++mode)
      for (int d = 1; d <= (rt->has(vkh::r::DISTR) ? 4 : 1); ++d) {
        vkh::Params q;
        q.n = 40; q.p = 3; q.g = 2; q.covtype = 1 + (d + mode) % 5; q.distr = d;
        q.itmax = 25; q.niter = 3; q.fix = mode == 1 ? 10 : 0; q.mode = mode;
        q.seed = 4242u + static_cast<unsigned>(rt->id * 16 + mode * 4 + d);
        cases.push_back(vkh::make_case(*rt, q));
      }
  }
  std::FILE *f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  std::fwrite("VKRP", 1, 4, f);
  put32(f, static_cast<std::uint32_t>(cases.size()));
  for (vkh::Case &c : cases) {
    c.snapshot();
    c.call();
    const std::string name = c.rt->name;
    put32(f, static_cast<std::uint32_t>(name.size()));
    std::fwrite(name.data(), 1, name.size(), f);
    put32(f, static_cast<std::uint32_t>(c.args.size()));
    for (std::size_t k = 0; k < c.args.size(); ++k) {
      const vkh::Buf &b = c.args[k];
      const char t = vkh::info(b.role).type == vkh::T::I ? 'i' : 'd';
      std::fwrite(&t, 1, 1, f);
      put64(f, b.count);
      std::fwrite(c.before[k].data(), 1, b.bytes, f);
      std::fwrite(b.p, 1, b.bytes, f);
    }
  }
  std::fclose(f);
  std::printf("repro: %zu calls written to %s\n", cases.size(), argv[1]);
  return 0;
}
