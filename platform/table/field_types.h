#pragma once

#include <cstdint>

namespace platform {

// The field types the runtime can create, read and write, by the letter a
// descriptor gives them: C character, N and F numbers as text, L logical,
// D date, M memo (a block number in the memo file), and V, 2, 4, 8, whose
// bytes are carried as they are. A table on disk may hold fields of other
// letters.
struct FieldType {
  char letter;
  // The length every field of the type has, whatever a definition says;
  // 0 when the definition gives it.
  std::uint32_t fixed_length;
  // Bits that a field of the type adds to the header's version byte.
  std::uint8_t version_bits;
};

// The row of `letter`; nullptr when it is no type the runtime knows.
const FieldType* FindFieldType(char letter);

inline bool IsKnownFieldType(char letter) {
  return FindFieldType(letter) != nullptr;
}

// N and F fields: numbers stored as right-aligned text.
inline bool IsNumericType(char letter) {
  return letter == 'N' || letter == 'F';
}

}  // namespace platform
