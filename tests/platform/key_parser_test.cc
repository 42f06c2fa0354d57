/*
 * Tests KeyAfterEscape, which takes a callback yielding the input units that follow an ESC and
 * decides whether they form a function key, a lone ESC or some other key. Each case feeds a queue
 * through a lambda that returns kNoInput once the queue is empty, then checks both the kind and
 * how many units the parser left unread.
 */
#include "platform/console/key_parser.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace platform {
namespace {

using Kind = Key::Kind;

// The cases show CSI numbers 11, 15, 17, 21 and 24 as function keys with or without a ';'
// modifier, while 16, 22 and 3 are not. A kNoInput before '1' ends the sequence as a lone ESC and
// leaves the '1' unread.
TEST(KeyAfterEscape, TellsFunctionKeysFromEscAndOtherSequences) {
  struct Case {
    const char* name;
    std::vector<int> after_escape;  // what arrives after the ESC
    Kind kind;
    size_t left;  // units not read
  };
  const Case cases[] = {
      {"lone ESC", {}, Kind::kEscape, 0},
      {"ESC, then a key after the wait", {kNoInput, '1'}, Kind::kEscape, 1},
      {"F1 as SS3", {'O', 'P'}, Kind::kFunction, 0},
      {"F4 as SS3", {'O', 'S'}, Kind::kFunction, 0},
      {"Ctrl+F1", {'[', '1', ';', '5', 'P'}, Kind::kFunction, 0},
      {"F1 as CSI 11~", {'[', '1', '1', '~'}, Kind::kFunction, 0},
      {"F5", {'[', '1', '5', '~'}, Kind::kFunction, 0},
      {"Shift+F5", {'[', '1', '5', ';', '2', '~'}, Kind::kFunction, 0},
      {"F6", {'[', '1', '7', '~'}, Kind::kFunction, 0},
      {"F10", {'[', '2', '1', '~'}, Kind::kFunction, 0},
      {"Ctrl+Shift+F12", {'[', '2', '4', ';', '6', '~'}, Kind::kFunction, 0},
      {"16~ is no key", {'[', '1', '6', '~'}, Kind::kOther, 0},
      {"22~ is no key", {'[', '2', '2', '~'}, Kind::kOther, 0},
      {"Delete, CSI 3~", {'[', '3', '~'}, Kind::kOther, 0},
      {"Up, CSI A", {'[', 'A'}, Kind::kOther, 0},
      {"sequence read to its final byte",
       {'[', '2', '0', '0', '~', 'x'},
       Kind::kOther,
       1},
      {"sequence cut short", {'[', '1', '5'}, Kind::kOther, 0},
      {"sequence broken by a decoded key",
       {'[', '1', kDecodedOtherKey, '~'},
       Kind::kOther,
       1},
      {"Alt+x", {'x', 'y'}, Kind::kOther, 1},
      {"Alt+O alone", {'O'}, Kind::kOther, 0},
      {"Alt+F5 decoded", {kDecodedFunctionKey}, Kind::kFunction, 0},
      {"Alt+F5 raw", {0x1b, '[', '1', '5', ';', '3', '~'}, Kind::kFunction, 0},
      {"Alt+Up raw", {0x1b, '[', 'A'}, Kind::kOther, 0},
      {"ESC ESC", {0x1b}, Kind::kOther, 0},
      {"Alt+Left decoded", {kDecodedOtherKey}, Kind::kOther, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::deque<int> input(c.after_escape.begin(), c.after_escape.end());
    Key key = KeyAfterEscape([&] {
      // An empty queue answers kNoInput, so a sequence that is cut short ends instead of waiting
      // for more input.
      if (input.empty()) return kNoInput;
      int unit = input.front();
      input.pop_front();
      return unit;
    });
    EXPECT_EQ(key.kind, c.kind);
    // Units the parser never asked for remain in the queue: for "sequence read to its final byte",
    // only the 'x' after '~' is left.
    EXPECT_EQ(input.size(), c.left);
  }
}

}  // namespace
}  // namespace platform
