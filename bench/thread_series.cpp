// thread_series.cpp -- one EM iteration of every family through tarvofit2
// (itmax = 1) with a series of thread counts, timed inside the process (no
// copies of the arguments), on the data and start partition written by
// bench/threads.R.  Links the library's code directly (velkora_internal),
// since the thread setting is not exported.
//
// Usage: velkora_thread_series DIR n p g reps t1 t2 ...
// Prints one line per family, structure and thread count:
//   family structure threads seconds(median) hash cpu(median)
// where hash digests every output's bits (equal hashes: equal results) and
// cpu is the processor time of all the process's threads over the call
// (cpu / seconds: the cores kept busy; on a loaded machine the 15-thread
// seconds tell more about the other jobs, cpu less so).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "parallel.hpp"
#include "velkora_frontends.h"

namespace {

using Vec = std::vector<double>;

template <class T>
std::vector<T> read(const std::string &path, size_t count) {
  std::vector<T> v(count);
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f || std::fread(v.data(), sizeof(T), count, f) != count) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
  return v;
}

std::uint64_t hash(std::uint64_t h, const void *p, size_t bytes) {
  const unsigned char *c = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ c[i]) * 1099511628211ull;
  return h;
}

double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 7) return 1;
  const std::string dir = argv[1];
  int n = std::atoi(argv[2]), p = std::atoi(argv[3]), g = std::atoi(argv[4]);
  const int reps = std::atoi(argv[5]);
  std::vector<int> series;
  for (int a = 6; a < argc; ++a) series.push_back(std::atoi(argv[a]));
  const size_t nn = n, pp = p, gg = g, ng = nn * gg;
  Vec x = read<double>(dir + "/x.bin", nn * pp);
  std::vector<int> start = read<int>(dir + "/start.bin", nn);
  // The start's parameters: proportions, means and covariances (divisor
  // the count) of the partition.
  Vec pro(gg, 0.0), mu(pp * gg, 0.0), sigma(pp * pp * gg, 0.0);
  for (size_t i = 0; i < nn; ++i) {
    const size_t k = start[i];
    pro[k] += 1.0;
    for (size_t j = 0; j < pp; ++j) mu[j + k * pp] += x[i + j * nn];
  }
  for (size_t k = 0; k < gg; ++k)
    for (size_t j = 0; j < pp; ++j) mu[j + k * pp] /= pro[k];
  for (size_t i = 0; i < nn; ++i) {
    const size_t k = start[i];
    for (size_t c = 0; c < pp; ++c)
      for (size_t r = 0; r < pp; ++r)
        sigma[r + c * pp + k * pp * pp] +=
            (x[i + r * nn] - mu[r + k * pp]) * (x[i + c * nn] - mu[c + k * pp]);
  }
  for (size_t k = 0; k < gg; ++k) {
    for (size_t e = 0; e < pp * pp; ++e) sigma[e + k * pp * pp] /= pro[k];
    pro[k] /= static_cast<double>(nn);
  }
  struct Case {
    const char *family, *structure;
    int distr, covtype;
  };
  const Case cases[] = {{"normal", "unrestricted", 1, 3}, {"normal", "diagonal", 1, 4},
                        {"normal", "spherical", 1, 5},    {"t", "unrestricted", 2, 3},
                        {"skew-normal", "unrestricted", 3, 3},
                        {"skew-t", "unrestricted", 4, 3}};
  // The diagonal and spherical structures start from their own kind of
  // scale matrix (the start's variances; their mean), as every iteration
  // after the first sees it.
  auto structured = [&](int covtype) {
    Vec s = sigma;
    if (covtype != 4 && covtype != 5) return s;
    for (size_t k = 0; k < gg; ++k) {
      double *sk = s.data() + k * pp * pp, mean = 0.0;
      for (size_t j = 0; j < pp; ++j) mean += sk[j + j * pp];
      mean /= static_cast<double>(pp);
      for (size_t c = 0; c < pp; ++c)
        for (size_t r = 0; r < pp; ++r)
          if (r != c) sk[r + c * pp] = 0.0;
          else if (covtype == 5) sk[r + c * pp] = mean;
    }
    return s;
  };
  // VELKORA_ONLY=family, VELKORA_STRUCTURE=structure: those alone (for
  // profiling).
  const char *only = std::getenv("VELKORA_ONLY"), *only_st = std::getenv("VELKORA_STRUCTURE");
  for (const Case &cs : cases)
    for (int t : series) {
      if (only && std::strcmp(only, cs.family) != 0) continue;
      if (only_st && std::strcmp(only_st, cs.structure) != 0) continue;
      vk::par::set_threads(t);
      const Vec sigma0 = structured(cs.covtype);
      std::vector<double> secs, cpu;
      std::uint64_t h = 0;
      for (int r = 0; r < reps; ++r) {
        Vec pr = pro, m = mu, s = sigma0, dof(gg, 10.0), delta(pp * gg, 0.0), tau(ng),
            w1(ng), w2(ng), w3(ng), w4(ng), st(gg), s1(gg), s2(gg), s3(gg), ll(1), tr(1),
            aic(1), bic(1);
        for (size_t k = 0; k < gg; ++k) delta[k * pp] = 0.5;
        std::vector<int> clust(nn);
        int covtype = cs.covtype, distr = cs.distr, err = 0, itmax = 1;
        double eps = 1e-6;
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        tarvofit2(x.data(), &n, &p, &g, &covtype, &distr, pr.data(), m.data(), s.data(),
                  dof.data(), delta.data(), tau.data(), w1.data(), w2.data(), w3.data(),
                  w4.data(), st.data(), s1.data(), s2.data(), s3.data(), ll.data(),
                  tr.data(), aic.data(), bic.data(), clust.data(), &err, &itmax, &eps);
        const auto t1 = std::chrono::steady_clock::now();
        secs.push_back(std::chrono::duration<double>(t1 - t0).count());
        cpu.push_back(cpu_seconds() - c0);
        h = 14695981039346656037ull;
        for (const Vec *v : {&pr, &m, &s, &dof, &delta, &tau, &w1, &w2, &w3, &w4, &ll})
          h = hash(h, v->data(), v->size() * sizeof(double));
        h = hash(h, &err, sizeof err);
      }
      std::sort(secs.begin(), secs.end());
      std::sort(cpu.begin(), cpu.end());
      std::printf("%s %s %d %.4f %016llx %.4f\n", cs.family, cs.structure, t, secs[secs.size() / 2],
                  static_cast<unsigned long long>(h), cpu[cpu.size() / 2]);
      std::fflush(stdout);
    }
  return 0;
}
