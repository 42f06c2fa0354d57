#include "batch/definitions.h"

#include "platform/base/text.h"

namespace batch {

bool IsAdmitted(std::string_view dt) {
  using platform::Contains;
  return Contains(dt, "Article") || Contains(dt, "Proceeding") ||
         Contains(dt, "Letter") ||
         platform::ExactEquals(platform::RTrim(dt), "Review");
}

int SixClass(double percentile) {
  if (percentile < 50) return 1;
  if (percentile < 75) return 2;
  if (percentile < 90) return 3;
  if (percentile < 95) return 4;
  if (percentile < 99) return 5;
  return 6;
}

}  // namespace batch
