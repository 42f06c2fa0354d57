// Throughput of the table file layer over a table of about 1 GB: appending
// 1,000,000 records of 1 KB, a sequential scan, a replace pass (read and
// write back every record) and single-record reads at random places.
//
// Usage: dbf_bench [--benchmark_...]   (the table goes to $TMPDIR or /tmp)

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/table/dbf_file.h"
#include "platform/table/field_codec.h"

namespace {

using platform::DbfFile;
using platform::Status;

// Every byte counter below multiplies by this count and by 1,024, the record size noted after
// kFields, rather than by what the table actually holds.
constexpr std::uint32_t kRecords = 1000000;

// The benchmarks reach fields by position: index 0 is NR, 7 is TC and 8 is I3F, so reordering this
// list changes which fields get encoded and decoded.
const std::vector<platform::FieldDef> kFields = {
    {"NR", 'N', 10, 0},  {"J9", 'C', 29, 0},  {"SO", 'C', 250, 0},
    {"TI", 'C', 254, 0}, {"AB", 'C', 254, 0}, {"DT", 'C', 100, 0},
    {"PY", 'N', 4, 0},   {"TC", 'N', 10, 0},  {"I3F", 'N', 12, 3},
    {"I3J", 'N', 12, 3}, {"R6F", 'N', 10, 0}, {"R6J", 'N', 10, 0},
    {"JCS", 'N', 12, 3}, {"FCS", 'N', 12, 3}, {"PAD", 'C', 34, 0},
};  // 1,024 bytes a record

// The process id keeps runs that happen at the same time on separate files, for example pid 4242
// gives /tmp/dbf_bench_4242.dbf when TMPDIR is unset.
std::string TablePath() {
  const char* dir = std::getenv("TMPDIR");
  return (std::filesystem::path(dir != nullptr ? dir : "/tmp") /
          ("dbf_bench_" + std::to_string(::getpid()) + ".dbf"))
      .string();
}

// Built once on first call, so every benchmark and the removal in main see the same file.
const std::string& Path() {
  static const std::string path = TablePath();
  return path;
}

// Only marks the benchmark as skipped and leaves the loop running, so each caller returns or
// breaks after a failure itself.
void Check(const Status& s, benchmark::State& state) {
  if (!s.ok()) state.SkipWithError(s.message().c_str());
}

// The bench table, opened; nullptr after marking the benchmark skipped.
std::unique_ptr<DbfFile> OpenOrSkip(benchmark::State& state) {
  std::unique_ptr<DbfFile> table;
  // The table opened here is the one BM_Append writes; BM_Append is registered first and leaves
  // its file at Path().
  const Status s = DbfFile::Open(Path(), &table);
  Check(s, state);
  return s.ok() ? std::move(table) : nullptr;
}

// ru_maxrss is the peak for the whole process so far, not just this benchmark; on Linux it is in
// kilobytes, so dividing by 1024 gives MB.
void ReportMemory(benchmark::State& state) {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_Append(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<DbfFile> table;
    Status s = DbfFile::Create(Path(), "bench.dbf", kFields, &table);
    if (!s.ok()) {
      state.SkipWithError(s.message().c_str());
      return;
    }
    // Blank-filled once and reused for every record, so each field not encoded below stays blank
    // and only NR and TC change between records.
    std::vector<std::uint8_t> record(table->record_length(), ' ');
    const auto& f = table->fields();
    // Stops at the first failing append; s then skips Close and reaches Check. TC cycles through 0
    // to 996, so record 1000 gets 3.
    for (std::uint32_t r = 1; r <= kRecords && s.ok(); ++r) {
      (void)platform::EncodeNumeric(
          r, 0, std::span(record).subspan(f[0].offset, f[0].length));
      (void)platform::EncodeNumeric(
          r % 997, 0, std::span(record).subspan(f[7].offset, f[7].length));
      s = table->AppendRecord(record);
    }
    if (s.ok()) s = table->Close();
    Check(s, state);
  }
  // Derived from the constants, not from the records actually appended.
  state.SetBytesProcessed(state.iterations() * std::int64_t{kRecords} * 1024);
  ReportMemory(state);
}

void BM_SequentialScan(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    std::unique_ptr<DbfFile> table = OpenOrSkip(state);
    if (table == nullptr) return;
    Status s;
    std::vector<std::uint8_t> record(table->record_length());
    const platform::Field& tc = table->fields()[7];
    // Record numbers run from 1 to record_count.
    for (std::uint32_t r = 1; r <= table->record_count() && s.ok(); ++r) {
      s = table->ReadRecord(r, record);
      sum += platform::DecodeNumeric(
          std::span(record).subspan(tc.offset, tc.length));
    }
    if (s.ok()) s = table->Close();
    Check(s, state);
  }
  // Passing the accumulated sum keeps the decoding from being optimised away.
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * std::int64_t{kRecords} * 1024);
  ReportMemory(state);
}

void BM_ReplacePass(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<DbfFile> table = OpenOrSkip(state);
    if (table == nullptr) return;
    Status s;
    std::vector<std::uint8_t> record(table->record_length());
    // I3F is numeric 12 wide with 3 decimals; record 10 gets 10 / 7.0, written as 1.429.
    const platform::Field& i3f = table->fields()[8];
    for (std::uint32_t r = 1; r <= table->record_count() && s.ok(); ++r) {
      s = table->ReadRecord(r, record);
      // Breaking here stops a failed read's buffer from being written back over the record.
      if (!s.ok()) break;
      (void)platform::EncodeNumeric(
          r / 7.0, 3, std::span(record).subspan(i3f.offset, i3f.length));
      s = table->WriteRecord(r, record);
    }
    if (s.ok()) s = table->Close();
    Check(s, state);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kRecords} * 1024);
  ReportMemory(state);
}

void BM_RandomRead(benchmark::State& state) {
  // Opened once outside the timed loop, so each iteration measures a single read; the table must
  // have at least one record for the modulo below.
  std::unique_ptr<DbfFile> table = OpenOrSkip(state);
  if (table == nullptr) return;
  std::vector<std::uint8_t> record(table->record_length());
  // A fixed seed reads the same sequence of records on every run.
  std::mt19937 rng(1);
  for (auto _ : state) {
    // Maps into 1 to record_count; with 1,000,000 records, a draw of 2,500,000 reads record
    // 500,001.
    const Status s = table->ReadRecord(1 + rng() % table->record_count(), record);
    if (!s.ok()) {
      Check(s, state);
      break;
    }
  }
  (void)table->Close();
  state.SetItemsProcessed(state.iterations());
}

// One iteration, because each run creates the 1 GB table anew; real time is used because the work
// is file I/O rather than CPU.
BENCHMARK(BM_Append)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SequentialScan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ReplacePass)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_RandomRead);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The table is removed only after every benchmark has finished with it.
  std::filesystem::remove(Path());
  return 0;
}
