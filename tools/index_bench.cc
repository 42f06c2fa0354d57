// Index build over 1,000,000 keys: collecting the keys, sorting them and
// writing the index file.
//
//   build/tools/index_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/index/index_file.h"

namespace {

// Every data kind has this many keys, and the item counters are derived from it.
constexpr std::size_t kKeyCount = 1000000;
constexpr std::uint32_t kCharLength = 30;

// The numeric values 0 to 2 index the cache in MakeKeys and are the benchmark arguments set by
// DataArgs.
enum class Data { kRandomText, kJournalNames, kNegatedCounts };

struct Keys {
  platform::IndexSpec spec;
  // Keys are packed back to back, so key i starts at i * spec.key_length.
  std::vector<std::uint8_t> bytes;  // kKeyCount keys of spec.key_length
};

// kRandomText: uniformly random letters, all keys distinct.
// kJournalNames: 5,000 titles sharing long prefixes, blank padded, so that
//   ties and long common prefixes dominate the comparisons.
// kNegatedCounts: " -tc" over citation counts 0 ... 2,000.
const Keys& MakeKeys(Data data) {
  // Each kind is generated once on first use and shared by all benchmarks, which keeps generation
  // out of the timings; empty bytes marks a kind not built yet.
  static std::vector<Keys> made(3);
  Keys& keys = made[static_cast<int>(data)];
  if (!keys.bytes.empty()) return keys;
  // The fixed seed gives the same keys on every run.
  std::mt19937 rng(42);
  platform::IndexSpec& spec = keys.spec;
  spec.table_file_name = "i3core.dbf";
  if (data == Data::kNegatedCounts) {
    spec.expression = *platform::KeyExpression::Parse(" -tc");
    spec.type = platform::KeyType::kNumeric;
    spec.key_length = 8;
    spec.width = 5;
    keys.bytes.resize(kKeyCount * 8);
    std::uniform_int_distribution<int> tc(0, 2000);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
      // Each count is stored negated, so a count of 37 is encoded as -37 in its 8 bytes.
      platform::EncodeNumericKey(-static_cast<double>(tc(rng)),
                                 std::span(&keys.bytes[i * 8], 8));
    }
    return keys;
  }
  spec.expression = *platform::KeyExpression::Parse("upper(so)");
  spec.type = platform::KeyType::kCharacter;
  spec.key_length = kCharLength;
  // Blank-filled so that titles shorter than 30 characters end in blanks.
  keys.bytes.resize(kKeyCount * kCharLength, ' ');
  std::uniform_int_distribution<int> letter('A', 'Z');
  std::vector<std::string> titles;
  if (data == Data::kJournalNames) {
    const char* stems[] = {"JOURNAL OF ", "JOURNAL OF THE ", "PHYSICAL REVIEW ",
                           "ANNALS OF "};
    for (int t = 0; t < 5000; ++t) {
      std::string title = stems[t % 4];
      // Letters are added only until the title reaches 11 + t % 15 characters. For t = 0, "JOURNAL
      // OF " is already 11 long and gets no letters. For t = 6, "PHYSICAL REVIEW " (16) gets one
      // letter to reach 17. Many titles therefore repeat.
      while (title.size() < 11 + static_cast<std::size_t>(t % 15)) {
        title += static_cast<char>(letter(rng));
      }
      titles.push_back(title.substr(0, kCharLength));
    }
  }
  // Picks one of the 5,000 titles for each key.
  std::uniform_int_distribution<std::size_t> pick(0, 4999);
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    std::uint8_t* key = &keys.bytes[i * kCharLength];
    if (data == Data::kJournalNames) {
      const std::string& title = titles[pick(rng)];
      std::copy(title.begin(), title.end(), key);
    } else {
      for (std::uint32_t b = 0; b < kCharLength; ++b) key[b] = letter(rng);
    }
  }
  return keys;
}

// Record numbers are 1-based, so key i gets record i + 1.
void Collect(const Keys& source, platform::IndexKeys* keys) {
  const std::size_t length = source.spec.key_length;
  keys->Reserve(kKeyCount);
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    keys->Add(std::span(&source.bytes[i * length], length),
              static_cast<std::uint32_t>(i + 1));
  }
}

void BM_CollectAndSort(benchmark::State& state) {
  const Keys& source = MakeKeys(static_cast<Data>(state.range(0)));
  for (auto _ : state) {
    platform::IndexKeys keys(source.spec);
    Collect(source, &keys);
    keys.Sort();
    // Reading the first record number after sorting keeps the sort from being optimised away.
    benchmark::DoNotOptimize(keys.recno(0));
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void BM_Build(benchmark::State& state) {
  const Keys& source = MakeKeys(static_cast<Data>(state.range(0)));
  // Each data kind gets its own file name, for example morlix-index-bench-1.idx.
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("morlix-index-bench-" + std::to_string(state.range(0)) + ".idx"))
          .string();
  std::uintmax_t file_size = 0;
  for (auto _ : state) {
    platform::IndexKeys keys(source.spec);
    Collect(source, &keys);
    keys.Sort();
    platform::Status status = platform::WriteIndexFile(path, keys, 1);
    if (!status.ok()) state.SkipWithError(status.message().c_str());
    // Holds the size from the last iteration, which is reported after the loop.
    file_size = std::filesystem::file_size(path);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kKeyCount);
  state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
}

// Collecting and sorting happen once before the loop, so only writing the index is timed.
void BM_WriteOnly(benchmark::State& state) {
  const Keys& source = MakeKeys(static_cast<Data>(state.range(0)));
  platform::IndexKeys keys(source.spec);
  Collect(source, &keys);
  keys.Sort();
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("morlix-index-bench-w" + std::to_string(state.range(0)) + ".idx"))
          .string();
  for (auto _ : state) {
    platform::Status status = platform::WriteIndexFile(path, keys, 1);
    if (!status.ok()) state.SkipWithError(status.message().c_str());
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}

void DataArgs(benchmark::internal::Benchmark* b) {
  // Arguments 0, 1 and 2 are the Data values in enum order.
  b->ArgName("data")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CollectAndSort)->Apply(DataArgs);
BENCHMARK(BM_WriteOnly)->Apply(DataArgs);
BENCHMARK(BM_Build)->Apply(DataArgs);

}  // namespace

BENCHMARK_MAIN();
