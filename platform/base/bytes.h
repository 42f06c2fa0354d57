/*
 * Packs and unpacks unsigned 16-, 32- and 64-bit integers as little-endian bytes, whatever the
 * host's byte order.
 */
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Endian-neutral fixed-width integer codecs. All file layouts of the runtime
// are little-endian; these compile to single moves on x86.

inline std::uint16_t LoadLe16(std::span<const std::uint8_t> p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Bytes are widened to 32 bits before shifting; byte 3 promoted to int and shifted by 24 could
// overflow.
inline std::uint32_t LoadLe32(std::span<const std::uint8_t> p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bytes 0-3 give the low word and bytes 4-7 the high one; p needs at least eight bytes.
inline std::uint64_t LoadLe64(std::span<const std::uint8_t> p) {
  return static_cast<std::uint64_t>(LoadLe32(p)) |
         (static_cast<std::uint64_t>(LoadLe32(p.subspan(4))) << 32);
}

inline void StoreLe16(std::span<std::uint8_t> p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void StoreLe32(std::span<std::uint8_t> p, std::uint32_t v) {
  // Each cast keeps the low eight bits, so 0x12345678 is stored as 78 56 34 12.
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void StoreLe64(std::span<std::uint8_t> p, std::uint64_t v) {
  StoreLe32(p, static_cast<std::uint32_t>(v));
  StoreLe32(p.subspan(4), static_cast<std::uint32_t>(v >> 32));
}

}  // namespace platform
