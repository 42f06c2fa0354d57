#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/table/file_io.h"  // FileId

namespace platform {

// Locks that keep a table to one user: an advisory lock against other
// processes, and a registry of the tables open in this process, which a
// lock does not stop (the same process may lock a file twice).

// Takes the exclusive advisory lock of the open file `fd` without waiting.
// Errors (kRead, `name` prefixed): "in use (locked) elsewhere" when another
// open file description holds it, "cannot lock: <reason>" otherwise.
Status LockExclusive(int fd, std::string_view name);

// Registers the file open as `fd` as a table open in this process and sets
// `*id` to it. False, registering nothing, when the file cannot be stat'ed.
bool RegisterOpenTable(int fd, FileId* id);
// Removes a registration; a file not registered is left alone.
void UnregisterOpenTable(const FileId& id);
// True when `path` exists and is a file registered as open.
bool IsRegisteredOpenTable(const std::string& path);

}  // namespace platform
