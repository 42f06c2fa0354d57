#pragma once

namespace platform {

// The file and line of a call, taken at the call site by the default
// argument CallSite::current(). (std::source_location would do the same,
// but clang 14 cannot compile libstdc++ 12's.) The alert shows it as the
// place in the run; checked in tests/platform/runtime_test.cc.
class CallSite {
 public:
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE()) {
    return CallSite(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr CallSite(const char* file, unsigned line)
      : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

}  // namespace platform
