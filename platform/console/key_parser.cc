#include "platform/console/key_parser.h"

#include <cstdlib>
#include <string>

namespace platform {

namespace {

constexpr int kEscape = 0x1b;

bool IsFinalByte(int unit) { return unit >= 0x40 && unit <= 0x7e; }

// F1-F4 end in P Q R S (SS3 P, or CSI 1;5P with modifiers); F5-F12 are
// CSI 15~ to 24~ without 16 and 22, modifiers after ";". F1-F4 as CSI
// 11~ to 14~ come from some terminals as well.
bool IsFunctionSequence(const std::string& parameters, int final_byte) {
  if (final_byte >= 'P' && final_byte <= 'S') return true;
  if (final_byte != '~') return false;
  int number = std::atoi(parameters.c_str());
  return (number >= 11 && number <= 15) || (number >= 17 && number <= 21) ||
         number == 23 || number == 24;
}

}  // namespace

Key KeyOfByte(int byte) {
  switch (byte) {
    case '\r':
    case '\n':
      return Key{Key::Kind::kReturn};
    case kEscape:
      return Key{Key::Kind::kEscape};
    case 0x08:
    case 0x7f:
      return Key{Key::Kind::kBackspace};
    default:
      if (byte >= 0x20 && byte <= 0xff) {
        return Key{Key::Kind::kCharacter, static_cast<char>(byte)};
      }
      return Key{Key::Kind::kOther};
  }
}

Key KeyAfterEscape(const std::function<int()>& next) {
  int unit = next();
  if (unit == kNoInput) return Key{Key::Kind::kEscape};
  if (unit == kDecodedFunctionKey) return Key{Key::Kind::kFunction};
  if (unit == kEscape) {  // Alt with a sequence: ESC ESC [ ...
    Key inner = KeyAfterEscape(next);
    return inner.kind == Key::Kind::kFunction ? inner : Key{Key::Kind::kOther};
  }
  if (unit != '[' && unit != 'O') return Key{Key::Kind::kOther};
  std::string parameters;
  for (;;) {
    unit = next();
    // A sequence cut short, or broken by a key decoded on its own, is no
    // function key.
    if (unit == kNoInput || unit > 0xff) return Key{Key::Kind::kOther};
    if (IsFinalByte(unit)) break;
    parameters.push_back(static_cast<char>(unit));
  }
  return Key{IsFunctionSequence(parameters, unit) ? Key::Kind::kFunction
                                                  : Key::Kind::kOther};
}

}  // namespace platform
