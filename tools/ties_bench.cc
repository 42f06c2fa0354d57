// Times the tie-averaged field percentiles (option 3) and the statistics
// export over generated paper tables of 100,000 and 1,000,000 records.
//
//   build/tools/ties_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "tools/bench_support.h"

namespace {

using platform::FieldDef;

using bench::AbortingHandler;
using bench::BenchDir;

// Builds a synthetic i3core.dbf paper table and times two batch phases over it, tie percentiles
// and the statistics export, at 100,000 and 1,000,000 records. Each benchmark writes its table
// once into its own BenchDir before the timing loop, so generation is never measured. Each
// iteration then opens a fresh platform::Runtime on that directory and runs one phase. PaperFields
// supplies the 20-field layout, of which the generator fills only the first ten; the rest stay
// blank. Benchmark fits an N log N curve across the two sizes.
const std::vector<FieldDef>& PaperFields() {
  static const std::vector<FieldDef> fields = {
      {"NR", 'N', 8, 0},   {"J9", 'C', 20, 0},        {"SO", 'C', 100, 0},
      {"TI", 'C', 200, 0}, {"DT", 'C', 40, 0},        {"PY", 'N', 4, 0},
      {"TC", 'N', 6, 0},   {"PERCENTILE", 'N', 9, 3}, {"I3J", 'N', 9, 3},
      {"I3F", 'N', 9, 3},  {"JLOWER", 'N', 9, 1},     {"FLOWER", 'N', 9, 1},
      {"JCS", 'N', 9, 3},  {"FCS", 'N', 9, 3},        {"JNCS", 'N', 9, 3},
      {"FNCS", 'N', 9, 3}, {"COUNTJ", 'N', 6, 0},     {"COUNTF", 'N', 6, 0},
      {"R6J", 'N', 6, 0},  {"R6F", 'N', 6, 0},
  };
  return fields;
}

// i3core.dbf with `count` papers: 20 years, five document types (one not
// admitted), 5,000 journals, skewed citation counts with many ties.
void WritePaperTable(const std::string& path, std::uint32_t count) {
  std::unique_ptr<platform::DbfFile> file;
  // Failure to create aborts at once, since there would be no table to time.
  if (!platform::DbfFile::Create(path, "i3core", PaperFields(), &file).ok()) {
    std::abort();
  }
  // Listing "Article" twice makes it two of five picks, 40%, against 20% for each other type.
  const char* const kTypes[] = {"Article", "Article", "Review", "Letter",
                                "Note"};
  std::mt19937 rng(42);
  // With p = 0.08 the mean is (1 - 0.08) / 0.08 = 11.5 citations and 0 is the most likely value,
  // so TC values tie often.
  std::geometric_distribution<int> cited(0.08);
  std::vector<std::uint8_t> record(file->record_length());
  const auto& fields = file->fields();
  auto field = [&](int i) {
    return std::span<std::uint8_t>(record).subspan(fields[i].offset,
                                                   fields[i].length);
  };
  for (std::uint32_t n = 1; n <= count; ++n) {
    // Re-blanking each pass stops a longer value from the previous paper showing through, and
    // leaves fields 10 onward as spaces.
    std::fill(record.begin(), record.end(), ' ');
    // Journal codes run J0 to J4999, and SO repeats the code, so source and abbreviation match one
    // to one.
    const std::string j9 = "J" + std::to_string(rng() % 5000);
    (void)platform::EncodeNumeric(n, 0, field(0));
    (void)platform::EncodeCharacter(j9, field(1));
    (void)platform::EncodeCharacter("SOURCE " + j9, field(2));
    (void)platform::EncodeCharacter("Title " + std::to_string(n), field(3));
    (void)platform::EncodeCharacter(kTypes[rng() % 5], field(4));
    (void)platform::EncodeNumeric(2000 + rng() % 20, 0, field(5));
    (void)platform::EncodeNumeric(cited(rng), 0, field(6));
    // Pre-fills PERCENTILE, I3J and I3F with 0 to 99.999 at three decimals, e.g. 54321 becomes
    // 54.321.
    for (int i = 7; i <= 9; ++i) {
      (void)platform::EncodeNumeric((rng() % 100000) / 1000.0, 3, field(i));
    }
    if (!file->AppendRecord(record).ok()) std::abort();
  }
  if (!file->Close().ok()) std::abort();
}

void BM_TiePercentiles(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  // The count in the name keeps the two sizes in separate directories.
  BenchDir dir("morlix-ties-bench-" + std::to_string(count));
  WritePaperTable(dir.path() + "/i3core.dbf", count);
  AbortingHandler handler;
  for (auto _ : state) {
    platform::Runtime rt(&handler, dir.path());
    batch::ComputeTiePercentiles(rt, 3);
    // Closing inside the loop puts the cost of closing the tables in the timed region.
    rt.CloseAll();
  }
  state.SetComplexityN(state.range(0));
}

void BM_StatisticsExport(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  BenchDir dir("morlix-export-bench-" + std::to_string(count));
  WritePaperTable(dir.path() + "/i3core.dbf", count);
  AbortingHandler handler;
  for (auto _ : state) {
    platform::Runtime rt(&handler, dir.path());
    // No CloseAll here; the Runtime is destroyed at the end of each iteration, still inside the
    // timed loop.
    batch::ExportStatistics(rt);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_TiePercentiles)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_StatisticsExport)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
