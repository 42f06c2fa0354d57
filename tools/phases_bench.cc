// Times the phases of the run on generated core tables.
//
// Each size's core.dbf is written once, straight through DbfFile; every
// iteration then runs the timed phase on tables prepared by the phases
// before it (their time not counted). Run with --benchmark_filter=... to
// pick phases or sizes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "batch/phases.h"
#include "platform/table/dbf_file.h"
#include "platform/base/error_handler.h"
#include "platform/table/field_codec.h"
#include "platform/runtime/runtime.h"

namespace {

class CountingHandler : public platform::ErrorHandler {
 public:
  platform::Recovery OnError(const platform::RuntimeError& error) override {
    if (errors_++ == 0) {
      std::fprintf(stderr, "error %d: %s\n", static_cast<int>(error.code),
                   error.message.c_str());
    }
    return platform::Recovery::kIgnore;
  }
  int errors() const { return errors_; }

 private:
  int errors_ = 0;
};

// A core table of `papers` records: about 50 papers per journal, five
// document types, twenty years, skewed citation counts with ties.
void WriteCore(const std::string& path, int papers) {
  const std::vector<platform::FieldDef> fields = {
      {"NR", 'C', 10, 0}, {"J9", 'C', 20, 0}, {"SO", 'C', 60, 0},
      {"DT", 'C', 30, 0}, {"PY", 'N', 4, 0},  {"TC", 'N', 6, 0}};
  std::unique_ptr<platform::DbfFile> file;
  if (!platform::DbfFile::Create(path, "core", fields, &file).ok()) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  const char* const types[] = {"Article", "Review", "Letter",
                               "Proceedings Paper", "Editorial Material"};
  std::mt19937 rng(20121);
  std::uniform_int_distribution<int> journal(0, std::max(1, papers / 50));
  std::uniform_int_distribution<int> type(0, 4);
  std::uniform_int_distribution<int> year(2000, 2019);
  std::geometric_distribution<int> cited(0.05);
  std::vector<std::uint8_t> record(file->record_length());
  auto field = [&](int i) {
    const platform::Field& f = file->fields()[i];
    return std::span<std::uint8_t>(record).subspan(f.offset, f.length);
  };
  for (int i = 0; i < papers; ++i) {
    record.assign(record.size(), ' ');
    const std::string j9 = "J" + std::to_string(journal(rng));
    platform::EncodeCharacter(std::to_string(i + 1), field(0));
    platform::EncodeCharacter(j9, field(1));
    platform::EncodeCharacter("JOURNAL " + j9, field(2));
    platform::EncodeCharacter(types[type(rng)], field(3));
    platform::EncodeNumeric(year(rng), 0, field(4));
    platform::EncodeNumeric(cited(rng), 0, field(5));
    if (!file->AppendRecord(record).ok()) std::exit(1);
  }
  if (!file->Close().ok()) std::exit(1);
}

// One directory per size, made on first use and removed at exit.
class Tables {
 public:
  ~Tables() {
    for (const auto& [papers, dir] : dirs_) std::filesystem::remove_all(dir);
  }
  std::string Dir(int papers) {
    auto it = dirs_.find(papers);
    if (it != dirs_.end()) return it->second;
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("morlix-bench-" + std::to_string(::getpid()) + "-" +
                        std::to_string(papers)))
                          .string();
    std::filesystem::create_directories(dir);
    WriteCore(dir + "/core.dbf", papers);
    dirs_[papers] = dir;
    return dir;
  }

 private:
  std::map<int, std::string> dirs_;
};

Tables tables;

enum class Phase { kPaperTable, kPercentiles, kI3Values };

// Runs the phases up to `timed`, timing only that one (with the close that
// writes its last records).
void RunUpTo(benchmark::State& state, Phase timed) {
  const int papers = static_cast<int>(state.range(0));
  const std::string dir = tables.Dir(papers);
  CountingHandler handler;
  for (auto _ : state) {
    state.PauseTiming();
    {
      platform::Runtime rt(&handler, dir);
      if (timed == Phase::kPaperTable) state.ResumeTiming();
      batch::PreparePaperTable(rt);
      if (timed == Phase::kPercentiles) state.ResumeTiming();
      if (timed >= Phase::kPercentiles) batch::ComputePercentiles(rt, 3);
      if (timed == Phase::kI3Values) state.ResumeTiming();
      if (timed >= Phase::kI3Values) batch::ComputeI3Values(rt);
      rt.CloseAll();
    }
  }
  if (handler.errors() > 0) state.SkipWithError("runtime errors");
  state.SetComplexityN(papers);
}

void BM_PaperTable(benchmark::State& state) {
  RunUpTo(state, Phase::kPaperTable);
}
void BM_Percentiles(benchmark::State& state) {
  RunUpTo(state, Phase::kPercentiles);
}
void BM_I3Values(benchmark::State& state) { RunUpTo(state, Phase::kI3Values); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100'000)
      ->Arg(1'000'000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->UseRealTime()
      ->Complexity(benchmark::oNLogN);
}

BENCHMARK(BM_PaperTable)->Apply(Sizes);
BENCHMARK(BM_Percentiles)->Apply(Sizes);
BENCHMARK(BM_I3Values)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
