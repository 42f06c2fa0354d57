// The plan of the write-once path. Every value here is the one that the
// phases store, formed by the same arithmetic in the same order (sums in
// the order the phases' scans add them, each store rounded to its field and
// read back); the differential test (tests/batch/write_once_test.cc) holds
// the files of both paths byte for byte equal.

#include "batch/plan.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <functional>
#include <filesystem>
#include <optional>
#include <thread>
#include <unordered_map>

#include "batch/definitions.h"
#include "batch/outputs.h"
#include "batch/plan_inputs.h"
#include "batch/structures.h"
#include "platform/base/bytes.h"
#include "platform/base/interrupt.h"
#include "platform/base/text.h"
#include "platform/table/change_counter.h"
#include "platform/table/field_codec.h"
#include "platform/table/field_types.h"
#include "platform/table/memo_file.h"

namespace batch {

namespace {

using platform::ChangeCounterModel;
using platform::Field;
using platform::KeyRanking;
using platform::StoredNumber;
using Bytes = std::span<const std::uint8_t>;

constexpr double kPowersOfTen[] = {1, 10, 100, 1000};

// A stored value in units of its field's last decimal, and back: the
// number a field of `decimals` reads for `units` is units / 10^decimals,
// as the field codec reads it.
Units ToUnits(double stored, int decimals) {
  return std::llround(stored * kPowersOfTen[decimals]);
}

Bytes FieldBytes(Bytes record, const Field& field) {
  return record.subspan(field.offset, field.length);
}

// Upper-cases letters a to z into `out`.
void UpperInto(Bytes text, std::vector<std::uint8_t>* out) {
  out->assign(text.begin(), text.end());
  for (std::uint8_t& c : *out) {
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
  }
}

std::string_view Text(Bytes bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()),
                          bytes.size());
}

// Runs `work(part, begin, end)` over [0, n) split into `parts` stretches,
// on as many threads; returns whether every stretch's work returned true.
bool ParallelFor(
    std::size_t n, std::size_t parts,
    const std::function<bool(std::size_t, std::size_t, std::size_t)>& work) {
  std::vector<char> ok(parts, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < parts; ++t) {
    threads.emplace_back(
        [&, t] { ok[t] = work(t, n * t / parts, n * (t + 1) / parts); });
  }
  ok[0] = work(0, 0, n / parts);
  for (std::thread& thread : threads) thread.join();
  return std::all_of(ok.begin(), ok.end(), [](char b) { return b != 0; });
}

constexpr std::size_t kValueThreads = 4;

// Bytes of core read at a time by the plan.
constexpr std::size_t kWindowBytes = 4 << 20;

// --- Inputs -----------------------------------------------------------------

bool OpenInputs(Plan& plan) {
  if (!OpenInput(plan.directory, "core", &plan.core) ||
      !OpenInput(plan.directory, "cs", &plan.cs) ||
      !OpenInput(plan.directory, "au", &plan.au)) {
    return false;
  }
  plan.core_nr = FindField(plan.core, "nr", "CNF");
  plan.core_j9 = FindField(plan.core, "j9", "C");
  plan.core_so = FindField(plan.core, "so", "C");
  plan.core_dt = FindField(plan.core, "dt", "C");
  plan.core_py = FindField(plan.core, "py", "NFCDL");
  plan.core_tc = FindField(plan.core, "tc", "NF");
  plan.cs_nr = FindField(plan.cs, "nr", "CNF");
  plan.cs_cs = FindField(plan.cs, "cs", "C");
  plan.cs_country = FindField(plan.cs, "country", "C");
  plan.au_nr = FindField(plan.au, "nr", "CNF");
  plan.au_au = FindField(plan.au, "au", "C");
  for (int index : {plan.core_nr, plan.core_j9, plan.core_so, plan.core_dt,
                    plan.core_py, plan.core_tc, plan.cs_nr, plan.cs_cs,
                    plan.cs_country, plan.au_nr, plan.au_au}) {
    if (index < 0) return false;
  }
  // Keys of the indexes the run builds on them.
  auto key_fits = [](const InputTable& t, int index) {
    const Field& f = t.field(index);
    return f.type != 'C' || f.length <= platform::kMaxIndexKeyLength;
  };
  if (!key_fits(plan.core, plan.core_nr) || !key_fits(plan.core, plan.core_j9) ||
      !key_fits(plan.core, plan.core_so) || !key_fits(plan.cs, plan.cs_nr) ||
      !key_fits(plan.cs, plan.cs_cs) || !key_fits(plan.cs, plan.cs_country) ||
      !key_fits(plan.au, plan.au_nr) || !key_fits(plan.au, plan.au_au)) {
    return false;
  }
  // The memo texts of core travel with its records; those of cs and au are
  // left to the phases.
  for (int i = 0; i < static_cast<int>(plan.core.copied.size()); ++i) {
    if (plan.core.field(i).type == 'M') plan.memo.fields.push_back(i);
  }
  for (const InputTable* t : {&plan.cs, &plan.au}) {
    for (const Field& f : t->file->fields()) {
      if (f.type == 'M') return false;
    }
  }
  // The tables made from their structures.
  std::vector<platform::FieldDef> i3core, temp2, i3cs, i3au;
  return CreatedFields(plan.core.copied, kPaperFields, &i3core) &&
         CreatedFields(i3core, std::span(&kJournalNumberField, 1), &temp2) &&
         CreatedFields(plan.cs.copied, kAddressFields, &i3cs) &&
         CreatedFields(plan.au.copied, kAddressFields, &i3au);
}

// --- Papers -----------------------------------------------------------------

// What the scan of core gathers per paper for the sets.
struct PaperSets {
  explicit PaperSets(std::size_t field_key_length)
      : field_keys(field_key_length) {}
  KeyRanking field_keys;  // cut dt followed by py's value
  std::vector<std::uint32_t> field_set;  // per paper
  std::uint64_t dt_cuts = 0;             // papers whose dt holds ";"
};

// The bytes under which two py values are equal exactly when the run's
// equality test says so: numbers by value, texts and dates byte for byte,
// logicals by truth.
std::size_t PyKeyLength(const Field& py) {
  if (platform::IsNumericType(py.type)) return 8;
  if (py.type == 'L') return 1;
  return py.length;
}

bool PyKey(const Field& py, Bytes bytes, std::uint8_t* out) {
  if (platform::IsNumericType(py.type)) {
    double value;
    if (!MovedNumber(py, bytes, &value)) return false;
    platform::StoreLe64(std::span(out, 8),
                        std::bit_cast<std::uint64_t>(value + 0.0));
  } else if (py.type == 'L') {
    const std::uint8_t c = bytes[0];
    out[0] = c == 'T' || c == 't' || c == 'Y' || c == 'y' ? 'T' : 'F';
  } else {
    std::memcpy(out, bytes.data(), bytes.size());
  }
  return true;
}

// A stretch of core's records and the papers among them.
struct Window {
  std::uint32_t count = 0;
  std::vector<std::uint8_t> records;
  // The place in the window of each paper's record, in paper order.
  std::vector<std::uint32_t> papers;
};

// Windows passed on in order from the reader to one consumer, at most
// kDepth at a time.
class WindowQueue {
 public:
  void Push(std::shared_ptr<const Window> window) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [&] { return windows_.size() < kDepth; });
    windows_.push_back(std::move(window));
    ready_.notify_one();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    ready_.notify_one();
  }
  // The next window, or null after the last.
  std::shared_ptr<const Window> Pop() {
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [&] { return closed_ || !windows_.empty(); });
    if (windows_.empty()) return nullptr;
    std::shared_ptr<const Window> window = std::move(windows_.front());
    windows_.pop_front();
    room_.notify_one();
    return window;
  }

 private:
  static constexpr std::size_t kDepth = 4;
  std::mutex mu_;
  std::condition_variable room_, ready_;
  std::deque<std::shared_ptr<const Window>> windows_;
  bool closed_ = false;
};

// Gives each paper of each window its key id, on a thread of its own.
class KeyConsumer {
 public:
  explicit KeyConsumer(std::function<void(Bytes record)> take)
      : take_(std::move(take)), thread_([this] { Run(); }) {}
  ~KeyConsumer() { Finish(); }
  void Push(std::shared_ptr<const Window> window) { queue_.Push(std::move(window)); }
  void Finish() {
    if (!thread_.joinable()) return;
    queue_.Close();
    thread_.join();
  }

 private:
  void Run() {
    while (std::shared_ptr<const Window> window = queue_.Pop()) {
      const std::size_t length =
          window->records.size() / std::max<std::uint32_t>(1, window->count);
      for (const std::uint32_t at : window->papers) {
        take_(Bytes(&window->records[std::size_t{at} * length], length));
      }
    }
  }
  std::function<void(Bytes record)> take_;
  WindowQueue queue_;
  std::thread thread_;
};

// Reads core once: the papers that reach i3core with their keys, and the
// memo texts of every record. The keys of source titles and of nr are
// taken on threads of their own from the same windows of records.
bool ReadPapers(Plan& plan, PaperSets& sets) {
  const InputTable& core = plan.core;
  const Field& nr = core.field(plan.core_nr);
  const Field& j9 = core.field(plan.core_j9);
  const Field& so = core.field(plan.core_so);
  const Field& dt = core.field(plan.core_dt);
  const Field& py = core.field(plan.core_py);
  const Field& tc = core.field(plan.core_tc);
  plan.j9 = std::make_unique<KeyRanking>(j9.length);
  plan.source_titles = std::make_unique<Aggregation>(so.length);
  plan.nr.numeric = nr.type != 'C';
  plan.nr.decimals = nr.decimals;
  if (!plan.nr.numeric) plan.nr.ranking = std::make_unique<KeyRanking>(nr.length);

  const std::uint32_t records = core.file->record_count();
  const std::uint32_t length = core.file->record_length();
  plan.core_recno.reserve(records);
  plan.tc.reserve(records);
  const std::size_t memo_fields = plan.memo.fields.size();
  if (memo_fields > 0) {
    plan.memo.lengths.reserve(std::size_t{records} * memo_fields);
    plan.memo.blocks.reserve(std::size_t{records} * memo_fields);
  }

  std::vector<std::uint8_t> upper;
  KeyConsumer titles([&](Bytes record) {
    UpperInto(FieldBytes(record, so), &upper);
    plan.source_titles->ids.push_back(plan.source_titles->ranking.Intern(upper));
  });
  KeyConsumer numbers([&](Bytes record) {
    const Bytes bytes = FieldBytes(record, nr);
    if (plan.nr.numeric) {
      double value = 0;
      MovedNumber(nr, bytes, &value);
      plan.nr.values.push_back(value);
    } else {
      plan.nr.ids.push_back(plan.nr.ranking->Intern(bytes));
    }
  });

  const RecordSource source(core);
  if (!source.ok()) return false;
  const std::uint32_t per_window =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kWindowBytes / length));
  std::vector<std::uint8_t> field_key(sets.field_keys.key_length());
  std::string text;
  bool ok = true;
  for (std::uint32_t first = 1; ok && first <= records; first += per_window) {
    if (platform::Interrupted()) {
      ok = false;
      break;
    }
    auto window = std::make_shared<Window>();
    window->count = std::min(per_window, records - first + 1);
    if (!source.Read(first, window->count, &window->records).ok()) {
      ok = false;
      break;
    }
    for (std::uint32_t i = 0; ok && i < window->count; ++i) {
      const Bytes record(&window->records[std::size_t{i} * length], length);
      if (!RecordMoves(core, record)) {
        ok = false;
        break;
      }
      for (int m : plan.memo.fields) {
        const Bytes pointer = FieldBytes(record, core.field(m));
        if (!core.file->ReadMemo(pointer, &text).ok()) {
          ok = false;
          break;
        }
        plan.memo.lengths.push_back(
            text.empty() ? -1 : static_cast<std::int64_t>(text.size()));
        plan.memo.blocks.push_back(platform::DecodeMemoPointer(pointer));
      }
      const Bytes dt_bytes = FieldBytes(record, dt);
      if (!ok || record[0] == '*' || !IsAdmitted(Text(dt_bytes))) continue;

      window->papers.push_back(i);
      plan.core_recno.push_back(first + i);
      double value;
      MovedNumber(tc, FieldBytes(record, tc), &value);
      plan.tc.push_back(value);
      // The document type as cut before its first ";".
      const std::size_t cut = Text(dt_bytes).find(';');
      std::memcpy(field_key.data(), dt_bytes.data(), dt.length);
      if (cut != std::string_view::npos) {
        ++sets.dt_cuts;
        std::memset(field_key.data() + cut, ' ', dt.length - cut);
      }
      plan.admitted_after_cut.push_back(
          IsAdmitted(Text(Bytes(field_key.data(), dt.length))));
      if (!PyKey(py, FieldBytes(record, py), field_key.data() + dt.length)) {
        ok = false;
        break;
      }
      sets.field_set.push_back(sets.field_keys.Intern(field_key));
      plan.j9_ids.push_back(plan.j9->Intern(FieldBytes(record, j9)));
    }
    titles.Push(window);
    numbers.Push(window);
  }
  titles.Finish();
  numbers.Finish();
  plan.papers = static_cast<std::uint32_t>(plan.core_recno.size());
  return ok;
}

// --- Percentiles and I3 values ----------------------------------------------


// A paper's values as the phases store them: numbers read back from their
// fields; `blank` marks the fields never written.
struct PaperValues {
  double percentile, i3j, i3f, jlower, flower, jcs, fcs, jncs, fncs, countj,
      countf, r6j, r6f;
  bool i3j_blank, i3f_blank, jncs_blank, fncs_blank;
};

// --- Blocks -------------------------------------------------------------------

void EncodeBlockField(std::uint8_t* block, BlockIndex i, double value,
                      bool blank) {
  std::span<std::uint8_t> out(block + kBlock[i].offset, kBlock[i].length);
  if (blank) {
    std::fill(out.begin(), out.end(), ' ');
  } else {
    // Every value was checked to fit when it was stored.
    (void)platform::EncodeNumeric(value, kBlock[i].decimals, out);
  }
}

// Encodes paper `p`'s thirteen fields once, and what its address and author
// records take from it.
void EncodePaper(Plan& plan, std::uint32_t p, const PaperValues& v) {
  std::uint8_t* block = &plan.blocks[std::size_t{p} * kBlockSize];
  EncodeBlockField(block, kPercentile, v.percentile, false);
  EncodeBlockField(block, kI3j, v.i3j, v.i3j_blank);
  EncodeBlockField(block, kI3f, v.i3f, v.i3f_blank);
  EncodeBlockField(block, kJlower, v.jlower, false);
  EncodeBlockField(block, kFlower, v.flower, false);
  EncodeBlockField(block, kJcs, v.jcs, false);
  EncodeBlockField(block, kFcs, v.fcs, false);
  EncodeBlockField(block, kJncs, v.jncs, v.jncs_blank);
  EncodeBlockField(block, kFncs, v.fncs, v.fncs_blank);
  EncodeBlockField(block, kCountj, v.countj, false);
  EncodeBlockField(block, kCountf, v.countf, false);
  EncodeBlockField(block, kR6j, v.r6j, false);
  EncodeBlockField(block, kR6f, v.r6f, false);
  plan.blank_fields[p] = static_cast<std::uint8_t>(
      (v.i3j_blank ? kBlankI3j : 0) | (v.i3f_blank ? kBlankI3f : 0) |
      (v.jncs_blank ? kBlankJncs : 0) | (v.fncs_blank ? kBlankFncs : 0));
  // What i3cs and i3au store: tc in 6 places, the rest as i3core has it
  // (blank read as 0).
  PaperLink& link = plan.links[p];
  const auto address_tc = StoredNumber(plan.tc[p], 6, 0);
  if (address_tc) {
    (void)platform::EncodeNumeric(
        *address_tc, 0, std::span(&plan.address_tc[std::size_t{p} * 6], 6));
    link.tc = ToUnits(*address_tc, 0);
  } else {
    link.tc_too_wide = true;
  }
  link.i3f = static_cast<std::int32_t>(ToUnits(v.i3f, 3));
  link.i3j = static_cast<std::int32_t>(ToUnits(v.i3j, 3));
  link.r6f = static_cast<std::uint8_t>(v.r6f);
  link.r6j = static_cast<std::uint8_t>(v.r6j);
}

// Paper `p`'s i3f and r6f as the third option leaves them.
void EncodeTieValues(Plan& plan, std::uint32_t p, double i3f) {
  std::uint8_t* block = &plan.blocks[std::size_t{p} * kBlockSize];
  const int r6f = SixClass(i3f);
  EncodeBlockField(block, kI3f, i3f, false);
  EncodeBlockField(block, kR6f, r6f, false);
  plan.blank_fields[p] &= static_cast<std::uint8_t>(~kBlankI3f);
  plan.links[p].i3f = static_cast<std::int32_t>(ToUnits(i3f, 3));
  plan.links[p].r6f = static_cast<std::uint8_t>(r6f);
}

// Members of a set with fewer citations than each paper (or_equal: not
// more), by exact comparison. `order` lists the papers by (set, tc,
// paper); it is filled here.
std::vector<std::uint32_t> LowerCounts(const std::vector<std::uint32_t>& set_of,
                                       const std::vector<double>& tc,
                                       bool or_equal,
                                       std::vector<std::uint32_t>* order) {
  const std::size_t n = set_of.size();
  order->resize(n);
  for (std::uint32_t p = 0; p < n; ++p) (*order)[p] = p;
  std::sort(order->begin(), order->end(), [&](std::uint32_t a, std::uint32_t b) {
    if (set_of[a] != set_of[b]) return set_of[a] < set_of[b];
    if (tc[a] != tc[b]) return tc[a] < tc[b];
    return a < b;
  });
  std::vector<std::uint32_t> lower(n);
  std::size_t set_begin = 0;
  for (std::size_t run = 0; run < n;) {
    if (set_of[(*order)[run]] != set_of[(*order)[set_begin]]) set_begin = run;
    std::size_t end = run;
    while (end < n && set_of[(*order)[end]] == set_of[(*order)[run]] &&
           tc[(*order)[end]] == tc[(*order)[run]]) {
      ++end;
    }
    const auto count =
        static_cast<std::uint32_t>((or_equal ? end : run) - set_begin);
    for (std::size_t k = run; k < end; ++k) lower[(*order)[k]] = count;
    run = end;
  }
  return lower;
}

struct SetTotals {
  std::uint32_t count = 0;
  double citations = 0;
};

// Percentiles, means, counts and classes (the percentile pass), the
// normalised scores and the I3 values of every paper; false when one would
// not fit its field. `field_order` receives the papers by (field set, tc,
// paper), which the tie ranking walks.
bool ComputeValues(Plan& plan, const PaperSets& sets,
                   std::vector<std::uint32_t>* field_order,
                   std::uint64_t* positive_means) {
  const std::uint32_t n = plan.papers;
  const std::vector<double>& tc = plan.tc;
  // Journal sets: same j9 and field set; their members are met in record
  // order, as the pass over one journal's records meets them.
  std::vector<std::uint32_t> journal_of(n);
  std::vector<SetTotals> journals;
  {
    std::unordered_map<std::uint64_t, std::uint32_t> ids;
    ids.reserve(n);
    for (std::uint32_t p = 0; p < n; ++p) {
      const std::uint64_t key =
          (std::uint64_t{plan.j9_ids[p]} << 32) | sets.field_set[p];
      auto [it, inserted] =
          ids.try_emplace(key, static_cast<std::uint32_t>(journals.size()));
      if (inserted) journals.emplace_back();
      journal_of[p] = it->second;
      SetTotals& t = journals[it->second];
      t.count += 1;
      t.citations = t.citations + tc[p];
    }
  }
  // Field sets: their citations summed in j9 order, as the pass over the
  // whole table in j9 order adds them.
  std::vector<SetTotals> fields(sets.field_keys.size());
  {
    plan.j9->Rank();
    std::vector<std::uint32_t> start(std::size_t{plan.j9->size()} + 1, 0);
    for (std::uint32_t p = 0; p < n; ++p) ++start[plan.j9->rank(plan.j9_ids[p]) + 1];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<std::uint32_t> by_j9(n);
    for (std::uint32_t p = 0; p < n; ++p) {
      by_j9[start[plan.j9->rank(plan.j9_ids[p])]++] = p;
    }
    for (std::uint32_t p : by_j9) {
      SetTotals& t = fields[sets.field_set[p]];
      t.count += 1;
      t.citations = t.citations + tc[p];
    }
  }
  const bool or_equal = plan.option == 2;
  std::vector<std::uint32_t> jlower, flower;
  std::thread journal_counts([&] {
    std::vector<std::uint32_t> journal_order;
    jlower = LowerCounts(journal_of, tc, or_equal, &journal_order);
  });
  flower = LowerCounts(sets.field_set, tc, or_equal, field_order);
  journal_counts.join();

  plan.blocks.assign(std::size_t{n} * kBlockSize, ' ');
  plan.blank_fields.assign(n, 0);
  plan.address_tc.assign(std::size_t{n} * 6, ' ');
  plan.links.assign(n, PaperLink{});
  // Each paper's values depend on its sets alone: the papers are computed
  // and encoded in stretches, side by side.
  std::vector<std::uint64_t> means(kValueThreads, 0);
  const bool stored = ParallelFor(n, kValueThreads, [&](std::size_t part,
                                                        std::size_t begin,
                                                        std::size_t end) {
  std::uint64_t& positive = means[part];
  for (std::size_t p = begin; p < end; ++p) {
    PaperValues v;
    const SetTotals& journal = journals[journal_of[p]];
    const SetTotals& field = fields[sets.field_set[p]];
    const double vcountj = journal.count;
    const double vcountf = field.count;
    const bool cited = tc[p] > 0;
    const double vjlower2 = cited ? jlower[p] : 0;
    const double vflower2 = cited ? flower[p] : 0;
    double vpercj = vjlower2 / vcountj;
    vpercj = vpercj * 100;
    const double vpercf = vflower2 * 100 / vcountf;
    const auto percentile = StoredNumber(vpercj, 9, 3);
    const auto jcs = StoredNumber(journal.citations / vcountj, 9, 3);
    const auto jl = StoredNumber(vjlower2, 9, 1);
    const auto countj = StoredNumber(vcountj, 6, 0);
    const auto fcs = StoredNumber(field.citations / vcountf, 9, 3);
    const auto fl = StoredNumber(vflower2, 9, 1);
    const auto countf = StoredNumber(vcountf, 6, 0);
    if (!percentile || !jcs || !jl || !countj || !fcs || !fl || !countf) {
      return false;
    }
    v.percentile = *percentile;
    v.jcs = *jcs;
    v.jlower = *jl;
    v.countj = *countj;
    v.fcs = *fcs;
    v.flower = *fl;
    v.countf = *countf;
    v.r6j = SixClass(vpercj);
    v.r6f = SixClass(vpercf);
    // Normalised scores from the stored means.
    v.jncs_blank = !(v.jcs > 0);
    v.fncs_blank = !(v.fcs > 0);
    v.jncs = v.fncs = 0;
    if (!v.jncs_blank) {
      const auto jncs = StoredNumber(tc[p] / v.jcs, 9, 3);
      if (!jncs) return false;
      v.jncs = *jncs;
      ++positive;
    }
    if (!v.fncs_blank) {
      const auto fncs = StoredNumber(tc[p] / v.fcs, 9, 3);
      if (!fncs) return false;
      v.fncs = *fncs;
      ++positive;
    }
    // I3 values of the papers the admission filter shows, product first.
    v.i3f_blank = v.i3j_blank = !plan.admitted_after_cut[p];
    v.i3f = v.i3j = 0;
    if (plan.admitted_after_cut[p]) {
      v.i3f = *StoredNumber(Divide(v.flower * 100, v.countf), 9, 3);
      v.i3j = *StoredNumber(Divide(v.jlower * 100, v.countj), 9, 3);
    }
    EncodePaper(plan, static_cast<std::uint32_t>(p), v);
  }
  return true;
  });
  *positive_means = 0;
  for (std::uint64_t m : means) *positive_means += m;
  return stored;
}

// --- Tie-averaged field percentiles (third option) ---------------------------

// The order of maltrov: i3core's papers in the order of its index on -tc.
// `position` receives each paper's place in it.
void OrderMaltrov(Plan& plan, std::vector<std::uint32_t>* position) {
  const std::uint32_t n = plan.papers;
  std::vector<double> negated(n);
  for (std::uint32_t p = 0; p < n; ++p) negated[p] = -plan.tc[p];
  const platform::NumericKeyOrder order(negated);
  plan.maltrov_papers.resize(n);
  position->resize(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    plan.maltrov_papers[k] = order.recno(k) - 1;
    (*position)[order.recno(k) - 1] = k;
  }
}

// The work table maltrov holds the papers in the order of an index on -tc;
// within each field set, each tie group's records get the percentile
// 100 x (rank - 1/2) / N by the rank walk's arithmetic, and the mean of the
// stored percentiles; i3core then takes i3f and r6f of the maltrov record
// that a seek on its nr finds.
bool RankTies(Plan& plan, const PaperSets& sets,
              const std::vector<std::uint32_t>& field_order,
              const std::vector<std::uint32_t>& position) {
  const std::uint32_t n = plan.papers;
  plan.maltrov_percentile.assign(n, 0);
  plan.maltrov_i3f.assign(n, 0);
  // field_order lists the papers by (field set, tc, paper): the records of a
  // tie group in the order of the work table.
  const std::vector<std::uint32_t>& set_of = sets.field_set;
  std::size_t set_begin = 0, set_end = 0;
  for (std::size_t run = 0; run < n;) {
    const std::uint32_t first = field_order[run];
    if (run == set_end) {
      set_begin = run;
      while (set_end < n && set_of[field_order[set_end]] == set_of[first]) ++set_end;
    }
    std::size_t end = run;
    while (end < n && set_of[field_order[end]] == set_of[first] &&
           plan.tc[field_order[end]] == plan.tc[first]) {
      ++end;
    }
    const double vtotal = static_cast<double>(set_end - set_begin);
    const double vlower = static_cast<double>(run - set_begin);
    const double vequal = static_cast<double>(end - run);
    double vequal2 = vequal;
    double vperc = 0;
    for (std::size_t k = run; k < end; ++k) {
      const auto stored =
          StoredNumber(TieRankPercentile(vtotal, vlower, vequal2), 9, 3);
      if (!stored) return false;
      plan.maltrov_percentile[position[field_order[k]]] =
          static_cast<std::int32_t>(ToUnits(*stored, 3));
      vperc += *stored;
      vequal2 = vequal2 - 1;
    }
    const auto mean = StoredNumber(vperc / vequal, 9, 3);
    if (!mean) return false;
    for (std::size_t k = run; k < end; ++k) {
      plan.maltrov_i3f[position[field_order[k]]] =
          static_cast<std::int32_t>(ToUnits(*mean, 3));
    }
    run = end;
  }

  // The seek of each paper's nr into maltrov's index on nr: the first
  // maltrov record in key order, equal keys in record order.
  std::vector<std::uint32_t> found(n);
  if (!plan.nr.numeric) {
    std::vector<std::uint32_t> first(plan.nr.ranking->size(), n);
    for (std::uint32_t p = 0; p < n; ++p) {
      std::uint32_t& f = first[plan.nr.ids[p]];
      f = std::min(f, position[p]);
    }
    for (std::uint32_t p = 0; p < n; ++p) found[p] = first[plan.nr.ids[p]];
  } else {
    std::vector<double> keys(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      keys[k] = plan.nr.values[plan.maltrov_papers[k]];
    }
    const platform::NumericKeyOrder order(keys);
    const double tolerance =
        0.5 / std::pow(10.0, static_cast<double>(plan.nr.decimals));
    for (std::uint32_t p = 0; p < n; ++p) {
      const double sought = plan.nr.values[p];
      std::size_t low = 0, high = n;
      while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (sought - order.value(mid) > tolerance) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      found[p] = order.recno(low) - 1;  // its own key always matches
    }
  }
  ParallelFor(n, kValueThreads, [&](std::size_t, std::size_t begin,
                                    std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
      EncodeTieValues(plan, static_cast<std::uint32_t>(p),
                      static_cast<double>(plan.maltrov_i3f[found[p]]) / 1000);
    }
    return true;
  });
  return true;
}

// --- Aggregations -------------------------------------------------------------

// The stored sums of a key group, each addition stored and read back as
// the aggregation scan stores it. Sums of stored values with at most three
// decimals are exact in units of the last decimal, so they add as whole
// numbers; only a tc with more decimals than its sum field (i3core's tc, as
// core gives it) is rounded at each addition.
struct SumBounds {
  Units low, high;
};
constexpr SumBounds Bounds(const AddedField& sum) {
  const int width = sum.length;
  const int decimals = sum.field_decimals();
  Units digits = 1;
  for (int i = 0; i < width - (decimals > 0 ? 1 : 0) - 1; ++i) digits *= 10;
  return {-(digits - 1), digits * 10 - 1};
}
constexpr bool SameBounds(SumBounds a, SumBounds b) {
  return a.low == b.low && a.high == b.high;
}
constexpr SumBounds kCountBounds = Bounds(kSumFields[0]);  // NPub
constexpr SumBounds kTcBounds = Bounds(kSumFields[1]);
constexpr SumBounds kI3Bounds = Bounds(kSumFields[2]);     // i3f
constexpr SumBounds kClassBounds = Bounds(kSumFields[4]);  // r6f
// i3j and r6j share the bounds of i3f and r6f.
static_assert(SameBounds(Bounds(kSumFields[3]), kI3Bounds));
static_assert(SameBounds(Bounds(kSumFields[5]), kClassBounds));

bool Within(Units value, SumBounds bounds) {
  return value >= bounds.low && value <= bounds.high;
}

// Adds one source record to its key group; false when a stored sum would
// not fit its field.
bool AddToGroup(GroupSums& group, Units tc, Units i3f, Units i3j, Units r6f,
                Units r6j) {
  group.tc += tc;
  group.i3f += i3f;
  group.i3j += i3j;
  group.r6f += r6f;
  group.r6j += r6j;
  group.count += 1;
  return Within(group.tc, kTcBounds) && Within(group.i3f, kI3Bounds) &&
         Within(group.i3j, kI3Bounds) && Within(group.r6f, kClassBounds) &&
         Within(group.r6j, kClassBounds) && Within(group.count, kCountBounds);
}

bool SumSourceTitles(Plan& plan) {
  Aggregation& titles = *plan.source_titles;
  titles.sums.assign(titles.ranking.size(), GroupSums{});
  for (std::uint32_t p = 0; p < plan.papers; ++p) {
    GroupSums& group = titles.sums[titles.ids[p]];
    const auto tc = StoredNumber(static_cast<double>(group.tc) + plan.tc[p], 8, 0);
    const PaperLink& link = plan.links[p];
    // The group's tc becomes the stored sum above (rounded to the field):
    // AddToGroup adds what it gets, so it gets the difference.
    if (!tc || !AddToGroup(group, ToUnits(*tc, 0) - group.tc, link.i3f,
                           link.i3j, link.r6f, link.r6j)) {
      return false;
    }
  }
  titles.ranking.Rank();
  return true;
}

// Sums the groups of an aggregation over address or author records, each
// with the values of its paper (zeros without one).
bool SumAddresses(const Plan& plan, const std::vector<std::uint32_t>& papers,
                  Aggregation& aggregation) {
  aggregation.sums.assign(aggregation.ranking.size(), GroupSums{});
  const PaperLink none;
  for (std::size_t r = 0; r < papers.size(); ++r) {
    const PaperLink& link =
        papers[r] == kNoPaper ? none : plan.links[papers[r]];
    if (link.tc_too_wide ||
        !AddToGroup(aggregation.sums[aggregation.ids[r]], link.tc, link.i3f,
                    link.i3j, link.r6f, link.r6j)) {
      return false;
    }
  }
  aggregation.ranking.Rank();
  return true;
}

// The country after the first comma of `country`, blanks around it removed,
// padded to the field's width; the field as it is without a comma.
bool RewriteCountry(Bytes country, std::vector<std::uint8_t>* out) {
  const std::string_view text = Text(country);
  const std::size_t comma = platform::At(",", text);
  out->assign(country.begin(), country.end());
  if (comma == 0) return false;
  const std::string_view rest =
      platform::LTrim(platform::RTrim(text.substr(comma)));
  std::fill(out->begin(), out->end(), ' ');
  std::memcpy(out->data(), rest.data(), rest.size());
  return true;
}

// Reads cs (or au) once: every record's paper and the keys of its groups
// (`country_field` is rewritten first). Uses nothing of the plan but its
// nr keys and its stop flag, so that it can run beside the computation of
// the values.
bool ReadAddresses(const Plan& plan, const InputTable& input, int nr_field,
                   std::vector<std::uint32_t>* papers,
                   const std::vector<std::pair<int, Aggregation*>>& groups,
                   int country_field, std::uint32_t* rewritten) {
  const Field& nr = input.field(nr_field);
  const PaperFinder finder(plan.nr, nr);
  const std::uint32_t records = input.file->record_count();
  papers->reserve(records);
  for (auto& [field, aggregation] : groups) aggregation->ids.reserve(records);
  std::vector<std::uint8_t> upper, country;
  bool ok = true;
  platform::Status s = input.file->ScanRecords(
      0, input.file->record_length(), [&](std::uint32_t recno, Bytes record) {
        if (!ok) return;
        if ((recno & 0xFFFF) == 0 &&
            (platform::Interrupted() ||
             plan.stop_reading.load(std::memory_order_relaxed))) {
          ok = false;
        }
        if (!ok || !RecordMoves(input, record)) {
          ok = false;
          return;
        }
        papers->push_back(finder.Find(FieldBytes(record, nr)));
        for (auto& [field, aggregation] : groups) {
          Bytes key = FieldBytes(record, input.field(field));
          if (field == country_field) {
            *rewritten += RewriteCountry(key, &country);
            key = country;
          }
          UpperInto(key, &upper);
          aggregation->ids.push_back(aggregation->ranking.Intern(upper));
        }
      });
  // The groups are all known: their keys are no longer looked up.
  for (auto& [field, aggregation] : groups) aggregation->ranking.ReleaseLookup();
  return s.ok() && ok;
}

// --- Change counters -----------------------------------------------------------

// The counter of a table made by appending `records` records (each
// appended, then written back with its values) and `more` writes, then
// closed.
std::uint8_t AppendedCounter(std::uint64_t records, std::uint64_t more = 0) {
  ChangeCounterModel model;
  model.Write(2 * records + more);
  model.Commit();
  return model.on_disk();
}

// Replays the writes and commits that the phases make to each table: each
// record appended counts a write, each record written back after a change
// another; a table is committed when it is closed.
void CountPaperWrites(Plan& plan, std::uint64_t positive_means,
                      std::uint64_t dt_cuts, std::uint64_t shown) {
  const std::uint64_t n = plan.papers;
  Counters& c = plan.counters;
  // i3core after its pack: the cut document types, the percentile pass,
  // the normalised scores; then the I3 values; then, under the third
  // option, the tie-averaged i3f and r6f (two writes each).
  ChangeCounterModel i3core;
  i3core.Write(dt_cuts + n + positive_means);
  i3core.Commit();
  c.i3core_after_scores = i3core.on_disk();
  i3core.Write(2 * shown);
  i3core.Commit();
  c.i3core_after_i3 = i3core.on_disk();
  if (plan.option == 3) {
    i3core.Write(2 * n);
    i3core.Commit();
  }
  c.i3core = i3core.on_disk();
  // maltrov: copied (append and write-back), then five writes per record.
  ChangeCounterModel maltrov;
  maltrov.Write(2 * n);
  maltrov.Commit();
  maltrov.Write(5 * n);
  maltrov.Commit();
  c.maltrov = maltrov.on_disk();
  // temp2: appended, then the journal numbers.
  c.temp2 = AppendedCounter(n, n);
  c.spss = AppendedCounter(shown);
  c.i3so = AppendedCounter(plan.source_titles->ranking.size());
}

void CountAddressWrites(Plan& plan) {
  Counters& c = plan.counters;
  const std::uint64_t addresses = plan.cs.file->record_count();
  const std::uint64_t authors = plan.au.file->record_count();
  // Appended, then written back by each of the two filling passes.
  c.i3cs = AppendedCounter(addresses, 2 * addresses);
  c.i3au = AppendedCounter(authors, 2 * authors);
  c.i3inst = AppendedCounter(plan.institutions->ranking.size());
  c.i3cntry = AppendedCounter(plan.countries->ranking.size());
  c.i3au_t = AppendedCounter(plan.authors->ranking.size());
  // The address copy: copied, committed, then the rewritten countries.
  ChangeCounterModel copy;
  copy.Write(2 * addresses);
  copy.Commit();
  copy.Write(plan.rewritten_countries);
  copy.Commit();
  c.country_copy = copy.on_disk();
  // The structure table of an aggregation: seven records.
  c.structure = AppendedCounter(1 + kSumFields.size());
}

}  // namespace

// --- PaperFinder -----------------------------------------------------------------

PaperFinder::PaperFinder(const PaperKeys& keys, const Field& source)
    : keys_(keys) {
  const bool numeric = platform::IsNumericType(source.type);
  source_decimals_ = static_cast<int>(source.decimals);
  if (numeric != keys.numeric) {
    mode_ = Mode::kNone;  // the seek's key is of the other type
  } else if (numeric) {
    mode_ = Mode::kNumeric;
  } else {
    mode_ = source.length < keys.ranking->key_length() ? Mode::kPrefix
                                                        : Mode::kSameLength;
  }
  source_length_ = source.length;
}

std::uint32_t PaperFinder::Find(std::span<const std::uint8_t> nr) const {
  switch (mode_) {
    case Mode::kNone:
      return kNoPaper;
    case Mode::kSameLength: {
      // A longer value is compared over the length of the keys.
      const std::uint32_t id =
          keys_.ranking->Find(nr.first(keys_.ranking->key_length()));
      return id == KeyRanking::kNone ? kNoPaper : keys_.first_paper[id];
    }
    case Mode::kPrefix: {
      // The lowest key that begins with the value.
      const KeyRanking& ranking = *keys_.ranking;
      std::uint32_t low = 0, high = ranking.size();
      while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        if (std::memcmp(ranking.key(ranking.id_at(mid)).data(), nr.data(),
                        nr.size()) < 0) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      if (low == ranking.size() ||
          std::memcmp(ranking.key(ranking.id_at(low)).data(), nr.data(),
                      nr.size()) != 0) {
        return kNoPaper;
      }
      return keys_.first_paper[ranking.id_at(low)];
    }
    case Mode::kNumeric: {
      double sought;
      platform::Field field;
      field.type = 'N';
      field.length = static_cast<std::uint32_t>(nr.size());
      field.decimals = static_cast<std::uint32_t>(source_decimals_);
      MovedNumber(field, nr, &sought);
      const platform::NumericKeyOrder& order = *keys_.order;
      const double tolerance =
          0.5 / std::pow(10.0, static_cast<double>(keys_.decimals));
      std::size_t low = 0, high = order.size();
      while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (sought - order.value(mid) > tolerance) {
          low = mid + 1;
        } else {
          high = mid;
        }
      }
      if (low < order.size() &&
          std::fabs(order.value(low) - sought) <= tolerance) {
        return order.recno(low) - 1;
      }
      return kNoPaper;
    }
  }
  return kNoPaper;
}

// --- The plan -------------------------------------------------------------------

Plan::Plan() = default;

Plan::~Plan() {
  if (address_reader.joinable()) address_reader.join();
  if (author_reader.joinable()) author_reader.join();
}

std::unique_ptr<Plan> MakePlan(const std::string& directory, int option) {
  auto plan = std::make_unique<Plan>();
  plan->option = option;
  plan->directory = directory;
  if (!OpenInputs(*plan)) return nullptr;
  if (!OutputsCanBeMade(directory, option, !plan->memo.fields.empty())) {
    return nullptr;
  }
  const Field& dt = plan->core.field(plan->core_dt);
  const Field& py = plan->core.field(plan->core_py);
  PaperSets sets(dt.length + PyKeyLength(py));
  if (!ReadPapers(*plan, sets)) return nullptr;

  // i3core's nr as its index on nr holds it.
  PaperKeys& nr = plan->nr;
  if (nr.numeric) {
    nr.order = std::make_unique<platform::NumericKeyOrder>(nr.values);
  } else {
    nr.ranking->Rank();
    nr.first_paper.assign(nr.ranking->size(), kNoPaper);
    for (std::uint32_t p = plan->papers; p-- > 0;) nr.first_paper[nr.ids[p]] = p;
  }

  // The address and author tables are read beside the computation of the
  // papers' values, and beyond it (see FinishPlan); they need only the
  // papers' keys.
  const Field& cs = plan->cs.field(plan->cs_cs);
  const Field& country = plan->cs.field(plan->cs_country);
  const Field& au = plan->au.field(plan->au_au);
  plan->institutions = std::make_unique<Aggregation>(cs.length);
  plan->countries = std::make_unique<Aggregation>(country.length);
  plan->authors = std::make_unique<Aggregation>(au.length);
  Plan& p = *plan;
  p.address_reader = std::thread([&p] {
    p.addresses_read = ReadAddresses(
        p, p.cs, p.cs_nr, &p.cs_paper,
        {{p.cs_cs, p.institutions.get()}, {p.cs_country, p.countries.get()}},
        p.cs_country, &p.rewritten_countries);
  });
  p.author_reader = std::thread([&p] {
    std::uint32_t no_rewrite = 0;
    p.authors_read =
        ReadAddresses(p, p.au, p.au_nr, &p.au_paper,
                      {{p.au_au, p.authors.get()}}, -1, &no_rewrite);
  });

  // The order of maltrov needs tc alone.
  std::vector<std::uint32_t> maltrov_position;
  std::thread maltrov_order([&] {
    if (option == 3) OrderMaltrov(p, &maltrov_position);
  });
  std::vector<std::uint32_t> field_order;
  std::uint64_t positive_means = 0;
  const bool values = ComputeValues(p, sets, &field_order, &positive_means);
  maltrov_order.join();
  const bool planned =
      values && p.j9->size() <= 9999 &&  // journal numbers: four digits
      (option != 3 || RankTies(p, sets, field_order, maltrov_position)) &&
      SumSourceTitles(p);
  if (!planned) {
    p.stop_reading.store(true, std::memory_order_relaxed);
    return nullptr;  // ~Plan waits for the readers
  }
  std::vector<std::uint32_t>().swap(field_order);
  std::uint64_t shown = 0;
  for (std::uint8_t a : p.admitted_after_cut) shown += a;
  CountPaperWrites(p, positive_means, sets.dt_cuts, shown);
  p.j9->ReleaseLookup();
  p.source_titles->ranking.ReleaseLookup();
  return plan;
}

bool FinishPlan(Plan& plan) {
  plan.address_reader.join();
  plan.author_reader.join();
  // Nothing is looked up by key any more: the keys' hash tables go.
  if (plan.nr.ranking) plan.nr.ranking->ReleaseLookup();
  if (!plan.addresses_read || !plan.authors_read) return false;
  bool summed[3] = {false, false, false};
  std::thread institutions([&] {
    summed[0] = SumAddresses(plan, plan.cs_paper, *plan.institutions);
  });
  std::thread countries([&] {
    summed[1] = SumAddresses(plan, plan.cs_paper, *plan.countries);
  });
  summed[2] = SumAddresses(plan, plan.au_paper, *plan.authors);
  institutions.join();
  countries.join();
  if (!summed[0] || !summed[1] || !summed[2]) return false;
  std::vector<PaperLink>().swap(plan.links);
  CountAddressWrites(plan);
  return true;
}

}  // namespace batch
