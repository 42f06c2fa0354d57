// The pipeline: encoder threads take (job, chunk) tasks in writing order,
// never more than `chunks_ahead` ahead of the writer; the writer (the
// calling thread) writes each chunk as soon as it and every chunk before it
// are there. Jobs are taken up in order: the encoder that reaches a job
// first prepares it (which may wait for what the job needs), and only then
// are its chunks counted and handed out.

#include "platform/table/write_pipeline.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {

namespace {

class Pipeline {
 public:
  Pipeline(std::span<OutputJob* const> jobs, std::size_t chunks_ahead)
      : jobs_(jobs),
        ahead_(std::max<std::size_t>(1, chunks_ahead)),
        state_(jobs.size()) {}

  PipelineResult Run(int threads, const std::function<bool()>& stop);

 private:
  struct JobState {
    bool preparing = false;
    bool prepared = false;
    Status status;
    std::size_t chunks = 0;
    std::size_t first_task = 0;  // global number of its first chunk
  };
  struct Slot {
    bool ready = false;
    Status status;
    std::vector<std::uint8_t> bytes;
  };

  // Encodes tasks until there are none left or the run stops.
  void Work();
  // The writer's wait for job `j` to be prepared.
  const JobState& AwaitPrepared(std::size_t j);

  std::span<OutputJob* const> jobs_;
  std::size_t ahead_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<JobState> state_;
  std::unordered_map<std::size_t, Slot> slots_;  // by global task number
  // Buffers of written chunks, handed out again: a fixed set of large
  // buffers rather than one allocated and freed per chunk, which the
  // allocator may keep from the system.
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t scheduled_job_ = 0;   // the job whose chunks are handed out
  std::size_t scheduled_chunk_ = 0;
  std::size_t next_task_ = 0;       // global number of the next chunk
  std::size_t written_ = 0;         // chunks written
  bool quit_ = false;
};

void Pipeline::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (quit_ || scheduled_job_ >= jobs_.size()) return;
    JobState& job = state_[scheduled_job_];
    if (!job.prepared) {
      if (job.preparing) {
        changed_.wait(lock);
        continue;
      }
      job.preparing = true;
      const std::size_t j = scheduled_job_;
      lock.unlock();
      Status s = jobs_[j]->Prepare();
      const std::size_t chunks = s.ok() ? jobs_[j]->chunk_count() : 0;
      lock.lock();
      job.status = std::move(s);
      job.chunks = chunks;
      job.first_task = next_task_;
      job.prepared = true;
      // After a job that cannot be made, nothing more is made.
      if (!job.status.ok()) quit_ = true;
      changed_.notify_all();
      continue;
    }
    if (scheduled_chunk_ >= job.chunks) {
      ++scheduled_job_;
      scheduled_chunk_ = 0;
      continue;
    }
    if (next_task_ >= written_ + ahead_) {
      changed_.wait(lock);
      continue;
    }
    const std::size_t j = scheduled_job_;
    const std::size_t chunk = scheduled_chunk_++;
    const std::size_t task = next_task_++;
    slots_[task];
    std::vector<std::uint8_t> bytes;
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    Status s = jobs_[j]->Encode(chunk, &bytes);
    lock.lock();
    Slot& slot = slots_[task];
    slot.ready = true;
    slot.status = std::move(s);
    slot.bytes = std::move(bytes);
    changed_.notify_all();
  }
}

const Pipeline::JobState& Pipeline::AwaitPrepared(std::size_t j) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return state_[j].prepared; });
  return state_[j];
}

PipelineResult Pipeline::Run(int threads, const std::function<bool()>& stop) {
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, threads); ++i) {
    workers.emplace_back([this] { Work(); });
  }
  PipelineResult result;
  for (std::size_t j = 0; j < jobs_.size(); ++j) {
    OutputJob& job = *jobs_[j];
    const JobState& state = AwaitPrepared(j);
    Status s = state.status;
    const bool opened = s.ok() && (s = job.Open()).ok();
    for (std::size_t c = 0; s.ok() && c < state.chunks; ++c) {
      if (stop && stop()) {
        result.interrupted = true;
        break;
      }
      const std::size_t task = state.first_task + c;
      std::vector<std::uint8_t> bytes;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] { return slots_[task].ready; });
        Slot& slot = slots_[task];
        s = std::move(slot.status);
        bytes = std::move(slot.bytes);
        slots_.erase(task);
      }
      if (s.ok()) s = job.Write(bytes);
      {
        std::lock_guard<std::mutex> lock(mu_);
        written_ = task + 1;
        spare_.push_back(std::move(bytes));
      }
      changed_.notify_all();
    }
    if (s.ok() && !result.interrupted && stop && stop()) {
      result.interrupted = true;
    }
    if (!s.ok() || result.interrupted) {
      if (opened) (void)job.Stop();
      result.status = std::move(s);
      result.failed_job = j;
      break;
    }
    s = job.Finish();
    job.Release();
    if (!s.ok()) {
      result.status = std::move(s);
      result.failed_job = j;
      break;
    }
    result.jobs_done = j + 1;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  changed_.notify_all();
  for (std::thread& w : workers) w.join();
  return result;
}

}  // namespace

PipelineResult RunPipeline(std::span<OutputJob* const> jobs, int threads,
                           std::size_t chunks_ahead,
                           const std::function<bool()>& stop) {
  Pipeline pipeline(jobs, chunks_ahead);
  return pipeline.Run(threads, stop);
}

}  // namespace platform
