#include <string>

#include "batch/aggregation.h"
#include "batch/phases.h"
#include "platform/base/text.h"

namespace batch {

namespace {

using platform::Runtime;
using platform::Value;

constexpr int kCountryWidth = 80;

// The country of the current address record: the text after its first
// comma without surrounding blanks, or the whole field when it has none.
void RewriteCountry(Runtime& rt, std::string& vcountry) {
  const std::string country = rt.Text("country");
  const std::size_t comma = platform::At(",", country);
  if (comma == 0) return;
  vcountry = country.substr(comma);
  vcountry = std::string(platform::RTrim(vcountry));
  vcountry = std::string(platform::LTrim(vcountry));
  rt.Replace("country", Value(vcountry));
}

}  // namespace

void AggregateCountries(Runtime& rt) {
  rt.set_phase("aggregation by country");
  std::string vcountry;
  // The institution phase left its aggregation structure in temp.
  rt.Select(2);
  rt.Use("temp");
  rt.Replace("FIELD_NAME", Value("country"));
  rt.CreateFrom("i3cntry");
  rt.IndexOn("upper(country)", "country2");

  rt.Select(1);
  rt.Use("i3cs");
  rt.CopyTo("temp");
  rt.Use("temp");
  rt.GoTop();
  while (!rt.Eof()) {
    RewriteCountry(rt, vcountry);
    rt.Skip();
  }
  rt.GoTop();
  rt.IndexOn("upper(country)", "country");
  AggregationScan(rt, "country", "country", kCountryWidth);
  rt.CloseAll();
}

}  // namespace batch
