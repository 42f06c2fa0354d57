#pragma once

#include <string>
#include <string_view>

#include "platform/base/value.h"

namespace batch {

// Admitted document types: "Article", "Proceeding" or "Letter" contained in
// `dt` (case-sensitive, over the whole value), or `dt` without trailing
// blanks exactly "Review". Evaluated in that order.
bool IsAdmitted(std::string_view dt);

// I3(6PR) class of a percentile: 1 below 50, 2 below 75, 3 below 90,
// 4 below 95, 5 below 99, 6 from 99; a value on a boundary takes the
// higher class.
int SixClass(double percentile);

// A key that two values share exactly when the runtime's plain equality
// holds between them and both have their field's full width: numbers by
// value (-0 equal to +0), texts and dates byte for byte, values of different
// types never. No key is the beginning of another, so keys may be joined.
std::string EqualityKey(const platform::Value& value);

// a / b as the runtime divides: a division by zero gives 0.
inline double Divide(double a, double b) { return b == 0 ? 0.0 : a / b; }

// The tie-rank percentile, unrounded, of a record of rank `lower + equal`
// in a field set of `total` records: 100 * ((rank - 1) / total + 1 /
// (2 * total)). Each operation rounds on its own, in this order, which the
// stored values depend on.
inline double TieRankPercentile(double total, double lower, double equal) {
  const double rank = equal + lower;
  const double ranked_below = rank - 1;
  const double share_below = ranked_below / total;
  const double twice_total = 2 * total;
  const double half_share = 1 / twice_total;
  const double share = share_below + half_share;
  return 100 * share;
}

}  // namespace batch
