/*
 * A fixed table of the runtime's field types, searched linearly by letter.
 */
#include "platform/table/field_types.h"

namespace platform {

namespace {

constexpr std::uint8_t kMemoBit = 0x80;
constexpr std::uint8_t kVariableBit = 0x10;
constexpr std::uint8_t kBinaryBit = 0x20;

constexpr FieldType kFieldTypes[] = {
    {'C', 0, 0},
    {'N', 0, 0},
    {'F', 0, 0},
    {'L', 1, 0},
    {'D', 8, 0},
    {'M', 10, kMemoBit},
    {'V', 10, kVariableBit},
    {'2', 2, kBinaryBit},
    {'4', 4, kBinaryBit},
    {'8', 8, kBinaryBit},
};

}  // namespace

const FieldType* FindFieldType(char letter) {
  for (const FieldType& type : kFieldTypes) {
    // A pointer into the static table, valid for the whole run; letters are case-sensitive, so 'n'
    // finds nothing.
    if (type.letter == letter) return &type;
  }
  return nullptr;
}

}  // namespace platform
