#include <algorithm>
#include <string>
#include <string_view>
#include <span>
#include <unordered_map>
#include <vector>

#include "batch/definitions.h"
#include "batch/phases.h"
#include "batch/structures.h"
#include "platform/runtime/runtime.h"
#include "platform/base/text.h"

namespace batch {

namespace {

// The largest journal number that j9nr (N 4) holds.
constexpr std::size_t kMaxJournalNumber = 9999;

// Gives every record of temp2 the running number of its j9 in key order.
// Each record is written once whatever the order, so the file is the same;
// only the alerts of numbers too wide for j9nr follow the order. Beyond
// 9,999 journals the records are numbered in key order, so that the alerts
// come in that order and an Abort at one leaves exactly the records before
// it in key order numbered (TenThousandthJournalOverflowsItsNumber in
// tests/batch/statistics_export_test.cc); otherwise in record order, which
// spares the random reads.
void NumberJournals(platform::Runtime& rt) {
  std::vector<std::string> journal_of;  // by record number - 1
  journal_of.reserve(rt.RecCount());
  rt.Eval(nullptr, [&rt, &journal_of] { journal_of.push_back(rt.Text("j9")); },
          platform::Runtime::Order::kRecordNumber);
  std::vector<std::string> journals = journal_of;
  std::sort(journals.begin(), journals.end());
  journals.erase(std::unique(journals.begin(), journals.end()), journals.end());
  rt.GoTop();
  if (journals.size() > kMaxJournalNumber) {
    double n = 0;
    while (!rt.Eof()) {
      n = n + 1;
      const std::string vj9 = rt.Text("j9");
      while (platform::ExactEquals(rt.Text("j9"), vj9) && !rt.Eof()) {
        rt.Replace("j9nr", n);
        rt.Skip();
      }
    }
    return;
  }
  std::unordered_map<std::string_view, double> number_of;
  for (std::size_t i = 0; i < journals.size(); ++i) {
    number_of.emplace(journals[i], static_cast<double>(i + 1));
  }
  rt.Eval(nullptr,
          [&] { rt.Replace("j9nr", number_of.at(journal_of[rt.RecNo() - 1])); },
          platform::Runtime::Order::kRecordNumber);
}

}  // namespace

void ExportStatistics(platform::Runtime& rt) {
  rt.set_phase("statistics export");
  rt.Select(1);
  rt.Use("i3core");
  rt.Erase("temp.dbf");
  rt.CopyStructure("temp");
  rt.Use("temp");
  AppendStructureRows(rt, std::span(&kJournalNumberField, 1));

  rt.Erase("spss.dbf");
  rt.Erase("temp2.dbf");
  rt.CreateFrom("temp2");
  rt.AppendFrom("i3core");
  rt.IndexOn("j9", "j9");

  // Journals are numbered in key order over every record, before the
  // admission filter: a journal whose papers are all hidden still takes a
  // number.
  NumberJournals(rt);

  rt.SetFilter([&rt] { return IsAdmitted(rt.Text("dt")); });
  rt.GoTop();
  rt.CopyTo("spss", {"j9", "tc", "i3j", "i3f", "j9nr", "r6j", "r6f"});
  rt.CloseAll();
}

}  // namespace batch
