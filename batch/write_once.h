#pragma once

#include "platform/runtime/runtime.h"

namespace batch {

// Phases 2 to 10 as plan, encode, write: every value, group and order is
// planned from one read of each input, then every file the phases leave is
// written once, byte for byte as they leave it (counters and dates
// included; see tests/batch/write_once_test.cc).
//
// Returns false, having written nothing, when the run is not the ordinary
// case (see batch/plan.h), and false after removing what it wrote when a
// write fails: the phases must then run. An interrupting signal stops it
// as it stops the phases: RunAborted, each table consistent.
bool RunWriteOnce(platform::Runtime& rt, int option);

}  // namespace batch
