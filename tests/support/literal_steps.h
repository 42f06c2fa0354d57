#pragma once

// The phases whose production code forms groups or merges passes, written
// once more as plain steps against the runtime: every pass in the order of
// the controlling index, every store where the steps make it. They are the
// reference for which alerts arise, in which order, and what an abort at
// any of them leaves on disk.

#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"
#include "tests/support/aggregation_phases.h"
#include "tests/support/test_support.h"

namespace testing_support {

// The aggregation scan over area 1 in key order, the key group's record
// kept current in area 2 from its append on.
void LiteralAggregationScan(platform::Runtime& rt, std::string_view source_key,
                            std::string_view output_key, int width);

// One aggregation phase with the scan above.
void LiteralAggregation(platform::Runtime& rt, const AggregationPhase& phase);

// The country aggregation with the scan above.
void LiteralCountryAggregation(platform::Runtime& rt);

// Normalised scores and I3 values: one pass per replacement, each in the
// controlling order (j9).
void LiteralI3Values(platform::Runtime& rt);

// One address or author table: both filling passes over the output table
// in nr2 order.
void LiteralIndicatorTable(platform::Runtime& rt, const std::string& source,
                           const std::string& output);
void LiteralAddressAndAuthorTables(platform::Runtime& rt);

// The whole run with the phases above in place of their production code;
// the alerts name the phases as the program's do.
void LiteralRun(platform::Runtime& rt, int option);

// Answers Ignore to the first `abort_at` - 1 alerts and Abort to the next;
// 0 ignores every alert.
void AbortAtAlert(ScriptedHandler& handler, int abort_at);

// Fails the current test unless both saw the same alerts (code and
// message) in the same order.
void ExpectSameAlerts(const ScriptedHandler& actual,
                      const ScriptedHandler& expected);

// Fails the current test unless both folders hold files of the same names
// with the same bytes (tables without the date of their last header write).
void ExpectSameFolder(const TempDir& actual, const TempDir& expected);

}  // namespace testing_support
