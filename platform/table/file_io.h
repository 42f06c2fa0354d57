#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

// Positioned reads and writes of whole byte ranges on a file descriptor,
// retried over short transfers and interruptions. `name` prefixes the
// message of a failure.

// Reads up to out.size() bytes at `offset`; `*got` receives how many were
// read (fewer only at the end of the file). Errors: kRead.
Status ReadAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset,
              std::string_view name, std::size_t* got);

// Reads exactly out.size() bytes; a file ending earlier is kRead.
Status ReadExactlyAt(int fd, std::span<std::uint8_t> out, std::uint64_t offset,
                     std::string_view name);

// Writes all bytes at `offset`. A full disk or any refusal is kWrite.
Status WriteAt(int fd, std::span<const std::uint8_t> bytes,
               std::uint64_t offset, std::string_view name);

// True iff `a` and `b` both exist and are one file (same device and inode),
// whatever symlinks or hard links lead there.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace platform
