#pragma once

#include <string_view>

namespace batch {

// Admitted document types: "Article", "Proceeding" or "Letter" contained in
// `dt` (case-sensitive, over the whole value), or `dt` without trailing
// blanks exactly "Review". Evaluated in that order.
bool IsAdmitted(std::string_view dt);

// I3(6PR) class of a percentile: 1 below 50, 2 below 75, 3 below 90,
// 4 below 95, 5 below 99, 6 from 99; a value on a boundary takes the
// higher class.
int SixClass(double percentile);

// a / b as the runtime divides: a division by zero gives 0.
inline double Divide(double a, double b) { return b == 0 ? 0.0 : a / b; }

}  // namespace batch
