#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "logger.h"
#include "passwords.h"

namespace {

// Serials that share their first characters (a fleet numbered in order) or are spread at random.
enum class Serials { Sequential, Random };

std::vector<uint32_t> makeSerials(Serials kind, size_t n) {
  std::vector<uint32_t> serials;
  serials.reserve(n);
  if (kind == Serials::Sequential) {
    for (size_t i = 0; i < n; ++i) serials.push_back(0x00100000u + static_cast<uint32_t>(i));
    return serials;
  }
  std::mt19937 random(20240401);
  std::unordered_set<uint32_t> seen;
  while (serials.size() < n) {
    const uint32_t s = static_cast<uint32_t>(random());
    if (seen.insert(s).second) serials.push_back(s);
  }
  return serials;
}

// A password file as json.dumps(..., indent=2) writes it: one pair per line.
class PasswordFile {
 public:
  PasswordFile(Serials kind, size_t n) {
    char name[] = "/tmp/tavrion-passwords-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
    std::string text = "{\n";
    char line[64];
    const std::vector<uint32_t> serials = makeSerials(kind, n);
    for (size_t i = 0; i < serials.size(); ++i) {
      std::snprintf(line, sizeof line, "  \"%08X\": \"pw-%08X-%zu\"%s\n", serials[i], serials[i], i,
                    i + 1 < serials.size() ? "," : "");
      text += line;
    }
    text += "}\n";
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
  }
  ~PasswordFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// The whole load as the option parser does it: read the file, scan it, fill the map; then the
// map is wiped and released. Arguments: serial kind, number of entries.
void BM_PasswordsLoad(benchmark::State& state) {
  logSetThreshold(255);  // the count line is not what is measured
  const auto kind = static_cast<Serials>(state.range(0));
  const auto n = static_cast<size_t>(state.range(1));
  const PasswordFile file(kind, n);
  for (auto _ : state) {
    cPasswordMap_t map{};
    if (!passwordsLoad(&map, file.path(), true) || static_cast<size_t>(map.count) != n) {
      state.SkipWithError("the file did not load whole");
      break;
    }
    state.PauseTiming();
    passwordsFree(&map);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  state.SetLabel(kind == Serials::Sequential ? "sequential" : "random");
}
BENCHMARK(BM_PasswordsLoad)
    ->ArgsProduct({{static_cast<int64_t>(Serials::Sequential),
                    static_cast<int64_t>(Serials::Random)},
                   {100000, 1000000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
