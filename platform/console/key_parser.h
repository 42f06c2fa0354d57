#pragma once

#include <functional>

#include "platform/console/console.h"

namespace platform {

// Input units besides the bytes 0 to 255, as the terminal layer hands them
// on: a key it decoded itself, or nothing within the wait for the next unit.
inline constexpr int kNoInput = -1;
inline constexpr int kDecodedFunctionKey = 0x100;  // F1 to F12, any modifier
inline constexpr int kDecodedOtherKey = 0x101;

// The key of a single byte taken alone: CR and LF are RETURN, ESC is ESC,
// BS and DEL are Backspace, other control bytes no key of ours, the rest
// characters.
Key KeyOfByte(int byte);

// The key that an ESC begins, reading what follows it through `next` (which
// gives kNoInput when nothing more arrives in time). Nothing after the ESC
// makes it the ESC key. A function key with modifiers that the terminal
// description lacks arrives as a raw sequence (CSI or SS3 with parameters);
// it is recognised as a function key, so that it never passes for ESC. ESC
// before a function key (Alt) is a function key. Every other sequence is
// read up to its final byte and gives Key::Kind::kOther.
Key KeyAfterEscape(const std::function<int()>& next);

}  // namespace platform
