// seedgen DIR GROUPS -- writes the seed corpus of a fuzz target: for every
// routine of the groups, inputs with anchor counts (typical, one
// observation, empty, negative, one variable, one component) in each of the
// four ways of making up values.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vkh_case.hpp"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  const unsigned groups = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0));
  std::vector<const vkh::Routine *> rs;
  for (const vkh::Routine &r : vkh::catalogue())
    if (r.group & groups) rs.push_back(&r);
  struct Anchor { int n, p, g, cov, distr, itmax; };
  const Anchor anchors[] = {{30, 2, 2, 3, 1, 25}, {12, 3, 3, 1, 2, 4},  {1, 2, 2, 5, 3, 2},
                            {0, 2, 2, 2, 4, 3},   {6, -1, 0, 4, 1, 0},  {25, 1, 1, 3, 4, 22},
                            {8, 4, 5, 6, 0, -1},  {40, 3, 2, 4, 2, 30}};
  int written = 0;
  for (std::size_t r = 0; r < rs.size(); ++r)
    for (int a = 0; a < 8; ++a) {
      const Anchor &an = anchors[a];
      vkh::Params q;
      q.n = an.n; q.p = an.p; q.g = an.g; q.covtype = an.cov; q.distr = an.distr;
      q.itmax = an.itmax; q.niter = 2; q.fix = a % 2 ? 10 : 0;
      q.seed = static_cast<std::uint32_t>(1000 * r + a);
      q.mode = a % 4;
      std::vector<std::uint8_t> bytes = vkh::encode(static_cast<int>(r), q);
      const std::string path = dir + "/seed-" + rs[r]->name + "-" + std::to_string(a);
      std::FILE *f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      ++written;
    }
  std::printf("%s: %d seeds\n", dir.c_str(), written);
  return 0;
}
