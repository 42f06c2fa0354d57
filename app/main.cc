#include <cstdio>

#include "batch/phases.h"
#include "platform/error_handler.h"
#include "platform/runtime.h"

namespace {

class AbortingHandler : public platform::ErrorHandler {
 public:
  platform::Recovery OnError(const platform::RuntimeError& error) override {
    std::fprintf(stderr, "Run-time error %d: %s\n", static_cast<int>(error.code),
                 error.message.c_str());
    return platform::Recovery::kAbort;
  }
};

}  // namespace

int main() {
  AbortingHandler handler;
  try {
    platform::Runtime rt(&handler);
    batch::RunPhases(rt, 3);
  } catch (const platform::RunAborted&) {
    return platform::kExitAborted;
  }
  return platform::kExitOk;
}
