// Hashing a project directory the way korvex_project_directory does it:
// ignore patterns, the walk, and the chunked digests spread over the cores.
//
//   hash_bench --once DIR        one pass over DIR; prints files, bytes, seconds
//   hash_bench [benchmark flags] Google Benchmark over $KORVEX_HASH_TREE, or a
//                                small generated tree when it is not set
//
// bench/hash_bench.sh builds the large tree and compares with sha1sum.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file/hash.h"
#include "file/paths.h"

namespace {

// The result of one pass. An empty error means success; when a step fails, files and bytes stay 0,
// so callers must look at error first.
struct Pass {
  size_t files = 0;
  int64_t bytes = 0;
  std::string error;
};

// Each step feeds the next: the ignore patterns limit the walk, and the walk gives the paths to
// hash. The first failing step ends the pass with its text in error.
Pass hashTree(const std::string& dir) {
  Pass p;
  file::Result<std::vector<std::string>> ignores = file::GetIgnores(dir);
  if (ignores.error()) {
    p.error = ignores.error().text();
    return p;
  }
  file::Result<std::vector<std::string>> paths = file::GetPaths(dir, ignores.value());
  if (paths.error()) {
    p.error = paths.error().text();
    return p;
  }
  std::vector<file::HashJob> jobs(paths.value().size());
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i].path = paths.value()[i];
  file::HashOutcome out = file::hashAll(jobs);
  if (out.err) {
    p.error = out.err.text();
    return p;
  }
  p.files = jobs.size();
  // Sizes come from the digests, so the total counts what hashAll reports and needs no second look
  // at the files.
  for (const file::Digest& d : out.digests) p.bytes += d.size;
  return p;
}

// The peak is that of the whole process since it started, so it also covers generating the tree
// and earlier passes. A reading of 204800 gives 200.0.
double peakRSSMiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A small tree for runs without $KORVEX_HASH_TREE: 2,000 files, 64 MiB.
std::string smallTree() {
  // The benchmark function can be run several times while the library settles on an iteration
  // count; the remembered path makes those runs share one tree.
  static std::string dir;
  if (!dir.empty()) return dir;
  char tmpl[] = "/tmp/korvex-hash-small-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array.
  if (!::mkdtemp(tmpl)) return "";
  dir = tmpl;
  std::vector<char> buf(1 << 20);
  // A fixed start makes the contents the same on every run. It must not be zero, because shifts
  // and xors would then yield zeros forever.
  uint64_t x = 88172645463325252ull;
  for (char& c : buf) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  for (int d = 0; d < 20; ++d) {
    const std::string sub = dir + "/d" + std::to_string(d);
    ::mkdir(sub.c_str(), 0755);
    for (int f = 0; f < 100; ++f) {
      std::ofstream out(sub + "/f" + std::to_string(f), std::ios::binary);
      // Sizes cycle from 0 to 63 KiB, empty files included: d = 1, f = 30 gives 130 % 64 = 2, so
      // 2048 bytes.
      const size_t size = static_cast<size_t>((d * 100 + f) % 64) * 1024;
      // The offset gives files in one directory different starting points. The furthest read ends
      // below 99 * 997 + 63 * 1024 = 163215, well inside the 1048576 bytes of buf.
      out.write(buf.data() + f * 997, static_cast<std::streamsize>(size));
    }
  }
  std::ofstream big(dir + "/big.bin", std::ios::binary);
  for (int i = 0; i < 12; ++i) big.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  return dir;
}

void BM_HashProjectDirectory(benchmark::State& state) {
  const char* env = std::getenv("KORVEX_HASH_TREE");
  // A variable that is set but empty counts as not set.
  const std::string dir = env && *env ? env : smallTree();
  Pass last;
  for (auto _ : state) {
    last = hashTree(dir);
    if (!last.error.empty()) {
      state.SkipWithError(last.error.c_str());
      return;
    }
  }
  // Multiplies the last pass by the iteration count, which relies on the tree staying unchanged
  // during the run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * last.bytes);
  state.counters["files"] = static_cast<double>(last.files);
  state.counters["peak_rss_MiB"] = peakRSSMiB();
}
// Wall time is used because the hashing is spread over several threads, which the CPU time of the
// main thread would not show.
BENCHMARK(BM_HashProjectDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments, since it does not know this flag. It
  // needs exactly one directory after it.
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) {
    const auto start = std::chrono::steady_clock::now();
    Pass p = hashTree(argv[2]);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!p.error.empty()) {
      std::fprintf(stderr, "hash_bench: %s\n", p.error.c_str());
      return 1;
    }
    std::printf("files=%zu bytes=%lld seconds=%.3f peak_rss_MiB=%.1f\n", p.files, static_cast<long long>(p.bytes),
                secs, peakRSSMiB());
    return 0;
  }
  // Initialize removes the flags it understands from argv, so whatever is left afterwards is
  // reported as unrecognized and ends the run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
