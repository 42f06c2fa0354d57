#pragma once

#include <sys/stat.h>

#include <compare>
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

// Opens an existing file for reading and writing, or for reading alone when
// it may only be read (`*read_only` tells which). Returns the descriptor
// (close-on-exec), or -1 with errno set. A fifo at the name does not make
// the open wait for a writer; a regular file ignores that.
int OpenExisting(const std::string& path, bool* read_only);

// Making and finding again the files of a run. Every file the run writes
// (tables, memo files, index files) is made by CreateFreshFile, or staged
// and put in place by StageFile and PublishFile, and opened again only as
// the file made there (OpenMadeFile, CheckMadeFile), so that no write can
// reach another file through a name in the folder.

// A file by device and inode, whatever name or link reaches it.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

// The identity of the file that `st` describes.
FileId FileIdOf(const struct stat& st);

// Makes `path` a new, empty regular file and opens it for reading and
// writing: whatever stands at the name is removed first (a symlink itself,
// never its target), then the file is created exclusively without following
// symlinks. A directory, fifo or device at the name stays and is a failure.
// `*fd` receives the descriptor (close-on-exec), `*id` (when given) the
// file's identity. Errors: kCreate, the message "<name>: <reason>".
//
// With `initial` bytes, the file appears at `path` already holding them: it
// is made under a fresh hidden name beside it, written, and renamed into
// place. A run killed at any moment so leaves either no file or one that
// starts with `initial` (a valid table header), never an empty file that
// the next run could not replace.
Status CreateFreshFile(const std::string& path, std::string_view name, int* fd,
                       FileId* id = nullptr,
                       std::span<const std::uint8_t> initial = {});

// Opens `path` for reading and writing only when it is still the file `id`
// that the run made: no symlink followed, no other file taken for it.
// Errors: kWrite, the message "<name>: <reason>".
Status OpenMadeFile(const std::string& path, std::string_view name,
                    const FileId& id, int* fd);
// The same for the file that this process made last at `path`.
Status OpenMadeFile(const std::string& path, std::string_view name, int* fd);

// Makes a new, empty file for reading and writing under a hidden name
// beside `path` that no other file has (unique to this process and call),
// exclusively and without following symlinks; `*staged` receives the name.
// Returns the descriptor (close-on-exec), or -1 with errno set.
int StageFile(const std::string& path, std::string* staged);

// Puts the file made by StageFile at `staged`, open as `fd`, in place at
// `path`, replacing whatever stands there (a symlink itself, never its
// target; a directory stays and is a failure), and records it as the file
// this process made at `path`; `*id` (when given) receives its identity.
// False, with errno set, when it cannot: the file then stays at `staged`.
bool PublishFile(const std::string& staged, const std::string& path, int fd,
                 FileId* id = nullptr);

// Ok unless this process made a file at `path` and `fd` (opened by that
// name) is another one: then kRead, "<name>: replaced by another file since
// the run made it". Inputs and files of earlier runs pass as they are.
Status CheckMadeFile(int fd, const std::string& path, std::string_view name);

// True iff `a` and `b` both exist and are one file (same device and inode),
// whatever symlinks or hard links lead there.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace platform
