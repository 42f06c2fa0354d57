// Times the address and author tables and the four aggregations (source
// titles, institutions, countries, authors) over generated tables of 100,000
// and 1,000,000 papers with about 3.5 addresses and 5 authors per paper.
// Each phase's wall time is reported as a counter in seconds.
//
//   build/tools/aggregation_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Writes one table record by record.
class TableWriter {
 public:
  // Any failure aborts, since a benchmark has no test to fail; `path` serves as both the file and
  // the table name.
  TableWriter(const std::string& path, const std::vector<FieldDef>& fields) {
    if (!platform::DbfFile::Create(path, path, fields, &file_).ok())
      std::abort();
    record_.resize(file_->record_length());
  }
  ~TableWriter() {
    if (!file_->Close().ok()) std::abort();
  }
  // Blanking the whole record also marks it live, since byte 0 is the deletion flag.
  void Start() { std::fill(record_.begin(), record_.end(), ' '); }
  // The encoder's status is discarded.
  void Text(int field, const std::string& text) {
    (void)platform::EncodeCharacter(text, Field(field));
  }
  void Number(int field, double value, int decimals) {
    (void)platform::EncodeNumeric(value, decimals, Field(field));
  }
  void Append() {
    if (!file_->AppendRecord(record_).ok()) std::abort();
  }

 private:
  // The field's bytes inside record_, by its descriptor's offset and length.
  std::span<std::uint8_t> Field(int i) {
    const auto& f = file_->fields()[static_cast<std::size_t>(i)];
    return std::span<std::uint8_t>(record_).subspan(f.offset, f.length);
  }
  std::unique_ptr<platform::DbfFile> file_;
  std::vector<std::uint8_t> record_;
};

// "WOS:" and nine zero-padded digits: 42 gives "WOS:000000042", 13 characters that fit the 16-byte
// buffer with its NUL.
std::string PaperKey(std::uint32_t n) {
  char key[16];
  std::snprintf(key, sizeof key, "WOS:%09u", n);
  return key;
}

// Ten entries indexed by inst % 10, so an institution always has the same country.
const char* const kCountries[] = {
    "Germany", "USA",   "England",     "France", "Peoples R China",
    "Japan",   "Italy", "Netherlands", "Spain",  "Switzerland"};

struct Sizes {
  std::uint64_t addresses = 0;
  std::uint64_t authors = 0;
};

// i3core (with a filler standing for the paper fields these phases do not
// read, ~1 KB per record), cs and au for `papers` papers. About 5% of the
// address and author records name a paper that is not in i3core.
Sizes WriteInputs(const BenchDir& dir, std::uint32_t papers) {
  // A fixed seed makes every run write the same tables.
  std::mt19937 rng(7);
  // With p = 0.08 the mean number of citations is (1 - p) / p, which is 11.5.
  std::geometric_distribution<int> cited(0.08);
  // For 100,000 papers: 4,000 journals, 5,000 institutions and 50,000 people; the floor of 1 keeps
  // the later modulo from dividing by zero.
  const std::uint32_t journals = std::max<std::uint32_t>(papers / 25, 1);
  const std::uint32_t institutions = std::max<std::uint32_t>(papers / 20, 1);
  const std::uint32_t people = std::max<std::uint32_t>(papers / 2, 1);
  {
    TableWriter core(dir.file("i3core.dbf"), {{"NR", 'C', 15, 0},
                                              {"SO", 'C', 254, 0},
                                              {"REST", 'C', 600, 0},
                                              {"TC", 'N', 6, 0},
                                              {"I3F", 'N', 9, 3},
                                              {"I3J", 'N', 9, 3},
                                              {"JCS", 'N', 9, 3},
                                              {"FCS", 'N', 9, 3},
                                              {"JNCS", 'N', 9, 3},
                                              {"FNCS", 'N', 9, 3},
                                              {"R6F", 'N', 6, 0},
                                              {"R6J", 'N', 6, 0}});
    for (std::uint32_t n = 1; n <= papers; ++n) {
      core.Start();
      core.Text(0, PaperKey(n));
      const std::uint32_t j = rng() % journals;
      // Every third journal is spelled in upper case, so some source titles differ only in case.
      core.Text(1, (j % 3 ? "Journal of Topic " : "JOURNAL OF TOPIC ") +
                       std::to_string(j));
      core.Text(2, "Title and abstract of paper " + std::to_string(n));
      core.Number(3, cited(rng), 0);
      // Fields 4 to 9 get values from 0 to 99.999 in thousandths.
      for (int i = 4; i <= 9; ++i) core.Number(i, (rng() % 100000) / 1000.0, 3);
      core.Number(10, 1 + rng() % 6, 0);
      core.Number(11, 1 + rng() % 6, 0);
      core.Append();
    }
  }
  Sizes sizes;
  TableWriter cs(
      dir.file("cs.dbf"),
      {{"NR", 'C', 15, 0}, {"CS", 'C', 150, 0}, {"COUNTRY", 'C', 50, 0}});
  TableWriter au(dir.file("au.dbf"), {{"NR", 'C', 15, 0}, {"AU", 'C', 40, 0}});
  // Keys after `papers` have no i3core record: for 100,000 papers, keys 100,001 to 105,000.
  const std::uint32_t last_key = papers + papers / 20;
  for (std::uint32_t n = 1; n <= last_key; ++n) {
    const std::string key = PaperKey(n);
    // One to six addresses per key, 3.5 on average.
    for (int a = 1 + static_cast<int>(rng() % 6); a > 0;
         --a, ++sizes.addresses) {
      const std::uint32_t inst = rng() % institutions;
      const char* country = kCountries[inst % 10];
      cs.Start();
      cs.Text(0, key);
      cs.Text(1, "Univ " + std::to_string(inst) + ", Dept " +
                     std::to_string(rng() % 30) + ", City, " + country);
      cs.Text(2, "City " + std::to_string(inst % 100) + ", " + country);
      cs.Append();
    }
    // One to nine authors per key, 5 on average.
    for (int a = 1 + static_cast<int>(rng() % 9); a > 0; --a, ++sizes.authors) {
      au.Start();
      au.Text(0, key);
      au.Text(1, "Author " + std::to_string(rng() % people) + ", A.");
      au.Append();
    }
  }
  return sizes;
}

void BM_AddressTablesAndAggregations(benchmark::State& state) {
  const auto papers = static_cast<std::uint32_t>(state.range(0));
  // The inputs are written once, before the timing loop, so their writing is not timed.
  BenchDir dir("morlix-aggregation-bench-" + std::to_string(papers));
  const Sizes sizes = WriteInputs(dir, papers);
  AbortingHandler handler;
  struct Phase {
    const char* counter;
    std::function<void(platform::Runtime&)> run;
  };
  // The phases run in this order on one Runtime per iteration.
  const Phase phases[] = {
      {"address_author_s", batch::MakeAddressAndAuthorTables},
      {"source_titles_s", batch::AggregateSourceTitles},
      {"institutions_s", batch::AggregateInstitutions},
      {"countries_s", batch::AggregateCountries},
      {"authors_s", batch::AggregateAuthors},
  };
  for (auto _ : state) {
    platform::Runtime rt(&handler, dir.path());
    for (const Phase& phase : phases) {
      const auto start = std::chrono::steady_clock::now();
      phase.run(rt);
      const std::chrono::duration<double> took =
          std::chrono::steady_clock::now() - start;
      // Each counter keeps the last iteration's time, which is the only one with Iterations(1).
      state.counters[phase.counter] = took.count();
    }
  }
  // The generated row counts are reported alongside the times.
  state.counters["addresses"] = static_cast<double>(sizes.addresses);
  state.counters["authors"] = static_cast<double>(sizes.authors);
}

// One iteration per size, timed by wall clock and reported in seconds.
BENCHMARK(BM_AddressTablesAndAggregations)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
