#include <algorithm>
#include <cassert>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/definitions.h"
#include "batch/phases.h"
#include "platform/table/field_codec.h"
#include "platform/base/value.h"

// Every paper's journal set (same j9, dt, py) and field set (same dt, py) is
// found by sorting the papers once. Set sums are added in j9 order,
// ascending record number, which fixes how they round; each paper's record
// is written once. i3core.dbf, j9.idx and the alerts are byte-identical to
// the step-by-step reference in tests/batch/percentiles_test.cc
// (LiteralPercentiles) over random tables.

namespace batch {

namespace {

// Gives each distinct key a small number, in order of first appearance.
template <typename Key>
class Interner {
 public:
  std::uint32_t Id(const Key& key) {
    auto [it, inserted] =
        ids_.try_emplace(key, static_cast<std::uint32_t>(keys_.size()));
    if (inserted) keys_.push_back(key);
    return it->second;
  }
  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::unordered_map<Key, std::uint32_t> ids_;
  std::vector<Key> keys_;
};

std::uint64_t Pair(std::uint32_t a, std::uint32_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

struct Paper {
  std::uint32_t recno;
  std::uint32_t j9;       // rank of the paper's j9 in byte order
  std::uint32_t field;    // field-set id
  std::uint32_t journal;  // journal-set id
  double tc;
};

struct SetTotals {
  std::uint32_t count = 0;
  double citations = 0;  // summed in j9 order, ascending record number
};

// Reads every paper's keys and tc in one pass, in record order.
std::vector<Paper> CollectPapers(platform::Runtime& rt) {
  std::vector<Paper> papers;
  papers.reserve(rt.RecCount());
  Interner<std::string> j9s, dts, pys;
  Interner<std::uint64_t> fields;
  rt.Eval(
      nullptr,
      [&] {
        const std::uint32_t j9 = j9s.Id(rt.Text("j9"));
        const std::uint32_t field = fields.Id(
            Pair(dts.Id(rt.Text("dt")), pys.Id(EqualityKey(rt.Get("py")))));
        papers.push_back({rt.RecNo(), j9, field, 0, rt.Number("tc")});
      },
      platform::Runtime::Order::kRecordNumber);

  // The index keeps j9 in byte order; std::string compares bytes unsigned.
  const std::vector<std::string>& keys = j9s.keys();
  std::vector<std::uint32_t> by_text(keys.size());
  std::iota(by_text.begin(), by_text.end(), 0);
  std::sort(
      by_text.begin(), by_text.end(),
      [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<std::uint32_t> rank(keys.size());
  for (std::uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
  for (Paper& paper : papers) paper.j9 = rank[paper.j9];
  return papers;
}

// Papers ordered by a group key, then by their place in record order.
struct Keyed {
  std::uint64_t key;
  std::uint32_t paper;
  bool operator<(const Keyed& other) const {
    return key != other.key ? key < other.key : paper < other.paper;
  }
};

template <typename KeyOf>
std::vector<Keyed> SortedBy(const std::vector<Paper>& papers, KeyOf key_of) {
  std::vector<Keyed> order(papers.size());
  for (std::uint32_t i = 0; i < papers.size(); ++i) {
    order[i] = {key_of(papers[i]), i};
  }
  std::sort(order.begin(), order.end());
  return order;
}

// Numbers the journal sets and totals them. A journal set's members share
// their j9, so (j9, field set, record number) is the order in which a scan
// in j9 order meets them.
std::vector<SetTotals> JournalTotals(std::vector<Paper>& papers) {
  std::vector<SetTotals> totals;
  std::uint64_t previous = 0;
  for (const Keyed& k :
       SortedBy(papers, [](const Paper& p) { return Pair(p.j9, p.field); })) {
    if (totals.empty() || k.key != previous) totals.emplace_back();
    previous = k.key;
    Paper& paper = papers[k.paper];
    paper.journal = static_cast<std::uint32_t>(totals.size() - 1);
    totals.back().count += 1;
    totals.back().citations = totals.back().citations + paper.tc;
  }
  return totals;
}

// Totals of the field sets, met in j9 order, ascending record number.
std::vector<SetTotals> FieldTotals(const std::vector<Paper>& papers) {
  std::uint32_t sets = 0;
  for (const Paper& paper : papers) sets = std::max(sets, paper.field + 1);
  std::vector<SetTotals> totals(sets);
  for (const Keyed& k :
       SortedBy(papers, [](const Paper& p) { return std::uint64_t{p.j9}; })) {
    SetTotals& t = totals[papers[k.paper].field];
    t.count += 1;
    t.citations = t.citations + papers[k.paper].tc;
  }
  return totals;
}

// For each paper, the members of its set cited less than it (or_equal: not
// more than it), by exact comparison.
std::vector<std::uint32_t> LowerCounts(const std::vector<Paper>& papers,
                                       std::uint32_t Paper::*set,
                                       bool or_equal) {
  struct Member {
    std::uint32_t set;
    std::uint32_t paper;
    double tc;
  };
  std::vector<Member> members(papers.size());
  for (std::uint32_t i = 0; i < papers.size(); ++i) {
    members[i] = {papers[i].*set, i, papers[i].tc};
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) {
              return a.set != b.set ? a.set < b.set : a.tc < b.tc;
            });
  std::vector<std::uint32_t> lower(papers.size());
  std::size_t group = 0;
  for (std::size_t run = 0; run < members.size();) {
    if (members[run].set != members[group].set) group = run;
    std::size_t end = run;
    while (end < members.size() && members[end].set == members[run].set &&
           members[end].tc == members[run].tc) {
      ++end;
    }
    const auto count =
        static_cast<std::uint32_t>((or_equal ? end : run) - group);
    for (std::size_t k = run; k < end; ++k) lower[members[k].paper] = count;
    run = end;
  }
  return lower;
}

// Whether a set's size or mean does not fit its field (countj, countf: N 6;
// jcs, fcs: N 9.3). Lower counts stay within the size, percentiles within
// 0 to 100 and classes within 1 to 6, so no other store can be too wide.
bool AnyStoreTooWide(const std::vector<SetTotals>& sets) {
  for (const SetTotals& set : sets) {
    if (set.count == 0) continue;
    const double count = set.count;
    if (!platform::StoredNumber(count, 6, 0) ||
        !platform::StoredNumber(set.citations / count, 9, 3)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ComputePercentiles(platform::Runtime& rt, int option) {
  rt.set_phase("percentiles");
  // The papers are taken from the one the pointer stands on, in j9 order.
  if (rt.Eof()) return;
  const std::uint32_t first_paper = rt.RecNo();

  std::vector<Paper> papers = CollectPapers(rt);
  const std::vector<SetTotals> journals = JournalTotals(papers);
  const std::vector<SetTotals> fields = FieldTotals(papers);
  const bool or_equal = option == 2;
  const std::vector<std::uint32_t> jlower =
      LowerCounts(papers, &Paper::journal, or_equal);
  const std::vector<std::uint32_t> flower =
      LowerCounts(papers, &Paper::field, or_equal);

  std::vector<std::uint32_t> paper_at(rt.RecCount() + 1, 0);
  for (std::uint32_t i = 0; i < papers.size(); ++i) {
    paper_at[papers[i].recno] = i;
  }

  // Stores the nine fields of paper i, the current record.
  auto store = [&](std::uint32_t i) {
    assert(papers[i].recno == rt.RecNo());
    const SetTotals& journal = journals[papers[i].journal];
    const SetTotals& field = fields[papers[i].field];
    const double vcountj = journal.count;
    const double vcountf = field.count;

    // A paper not cited stores the lower counts 0 under every option.
    const bool cited = papers[i].tc > 0;
    const double vjlower2 = cited ? jlower[i] : 0;
    const double vflower2 = cited ? flower[i] : 0;

    double vpercj = vjlower2 / vcountj;
    vpercj = vpercj * 100;
    rt.Replace("percentile", vpercj);
    rt.Replace("jcs", journal.citations / vcountj);
    rt.Replace("jlower", vjlower2);
    rt.Replace("countj", vcountj);
    rt.Replace("fcs", field.citations / vcountf);
    rt.Replace("flower", vflower2);
    rt.Replace("countf", vcountf);
    rt.Replace("r6j", SixClass(vpercj));
    const double vpercf = vflower2 * 100 / vcountf;
    rt.Replace("r6f", SixClass(vpercf));
  };

  // Each record is written once whatever the order, so the file is the
  // same; only the alerts of stores too wide for their fields follow the
  // order. When one would arise, the records are written in j9 order from
  // the paper the pointer stands on, so that the alerts come in that order
  // and an Abort at one leaves exactly the papers before it written
  // (OverflowingStoresFailAsInTheLiteralLoop); otherwise in record order,
  // which spares the random reads.
  if (AnyStoreTooWide(journals) || AnyStoreTooWide(fields)) {
    rt.GoTo(first_paper);
    while (!rt.Eof()) {
      store(paper_at[rt.RecNo()]);
      rt.Skip();
    }
  } else {
    rt.Eval(nullptr, [&] { store(paper_at[rt.RecNo()]); },
            platform::Runtime::Order::kRecordNumber);
  }
}

}  // namespace batch
