#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace platform {

// One file that a write pipeline makes: its bytes come in chunks, encoded
// apart from one another, and are written in order.
class OutputJob {
 public:
  virtual ~OutputJob() = default;

  // The file, for messages.
  virtual const std::string& name() const = 0;
  // Readies what encoding needs (an order of keys, say), and may wait for
  // what the file is made from. Runs once, on an encoder thread, when the
  // jobs before it have handed out their chunks; a failure ends the
  // pipeline at this job.
  virtual Status Prepare() { return Status::Ok(); }
  // Asked after Prepare().
  virtual std::size_t chunk_count() const = 0;
  // Encodes chunk `index` into `out`. Runs on any thread, several chunks of
  // a file at once, after Prepare().
  virtual Status Encode(std::size_t index,
                        std::vector<std::uint8_t>* out) const = 0;
  // The writer's part: makes the file, writes each chunk in order, then
  // finishes the file (its header last).
  virtual Status Open() = 0;
  virtual Status Write(std::span<const std::uint8_t> chunk) = 0;
  virtual Status Finish() = 0;
  // Ends a file that was opened and will not be finished: what it holds
  // stays consistent (a header that counts what was written).
  virtual Status Stop() = 0;
  // Frees what Prepare() made, once the file is written.
  virtual void Release() {}
};

// How a pipeline ended.
struct PipelineResult {
  Status status;                 // the first failure, if any
  std::size_t failed_job = 0;    // the job it came from
  bool interrupted = false;      // `stop` said so before the end
  std::size_t jobs_done = 0;     // jobs finished whole
};

// Makes the files of `jobs` in their order: chunks are encoded on
// `threads` threads ahead of one writer, which writes them in order, file
// by file, with at most `chunks_ahead` chunks in memory. Before each chunk
// is written, `stop` is asked; when it says so, or on the first failure
// (of a Prepare, an Encode or a write), the file being written is stopped
// and no further file is made.
PipelineResult RunPipeline(std::span<OutputJob* const> jobs, int threads,
                           std::size_t chunks_ahead,
                           const std::function<bool()>& stop);

}  // namespace platform
