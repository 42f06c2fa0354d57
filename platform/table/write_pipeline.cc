// The pipeline: encoder threads take (job, chunk) tasks in writing order,
// never more than `chunks_ahead` ahead of the writer; the writer (the
// calling thread) writes each chunk as soon as it and every chunk before it
// are there. A job is prepared by whoever needs it first.

#include "platform/table/write_pipeline.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

namespace {

struct Task {
  std::size_t job;
  std::size_t chunk;
};

class Pipeline {
 public:
  Pipeline(std::span<OutputJob* const> jobs, std::size_t chunks_ahead)
      : jobs_(jobs), ahead_(std::max<std::size_t>(1, chunks_ahead)) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      for (std::size_t c = 0; c < jobs[j]->chunk_count(); ++c) {
        tasks_.push_back({j, c});
      }
    }
    prepared_.resize(jobs.size());
    for (auto& p : prepared_) p = std::make_unique<Prepared>();
    slots_.resize(tasks_.size());
  }

  PipelineResult Run(int threads, const std::function<bool()>& stop);

 private:
  struct Prepared {
    std::once_flag once;
    Status status;
  };
  struct Slot {
    bool ready = false;
    Status status;
    std::vector<std::uint8_t> bytes;
  };

  Status Prepare(std::size_t job) {
    Prepared& p = *prepared_[job];
    std::call_once(p.once, [&] { p.status = jobs_[job]->Prepare(); });
    return p.status;
  }

  // Encodes tasks until there are none left or the run stops.
  void Work() {
    for (;;) {
      std::size_t t;
      {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] {
          return quit_ || next_ >= tasks_.size() || next_ < written_ + ahead_;
        });
        if (quit_ || next_ >= tasks_.size()) return;
        t = next_++;
      }
      const Task task = tasks_[t];
      std::vector<std::uint8_t> bytes;
      Status s = Prepare(task.job);
      if (s.ok()) s = jobs_[task.job]->Encode(task.chunk, &bytes);
      {
        std::lock_guard<std::mutex> lock(mu_);
        slots_[t].ready = true;
        slots_[t].status = std::move(s);
        slots_[t].bytes = std::move(bytes);
      }
      done_.notify_all();
    }
  }

  std::span<OutputJob* const> jobs_;
  std::size_t ahead_;
  std::vector<Task> tasks_;
  std::vector<std::unique_ptr<Prepared>> prepared_;

  std::mutex mu_;
  std::condition_variable room_;  // a task may start
  std::condition_variable done_;  // a task is encoded
  std::vector<Slot> slots_;
  std::size_t next_ = 0;     // the next task to encode
  std::size_t written_ = 0;  // tasks written
  bool quit_ = false;
};

PipelineResult Pipeline::Run(int threads, const std::function<bool()>& stop) {
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, threads); ++i) {
    workers.emplace_back([this] { Work(); });
  }
  PipelineResult result;
  std::size_t t = 0;
  for (std::size_t j = 0; j < jobs_.size(); ++j) {
    OutputJob& job = *jobs_[j];
    // Jobs without chunks are prepared here.
    Status s = Prepare(j);
    if (s.ok()) s = job.Open();
    bool opened = s.ok();
    for (std::size_t c = 0; s.ok() && c < job.chunk_count(); ++c, ++t) {
      if (stop && stop()) {
        result.interrupted = true;
        break;
      }
      std::vector<std::uint8_t> bytes;
      {
        std::unique_lock<std::mutex> lock(mu_);
        done_.wait(lock, [&] { return slots_[t].ready; });
        s = std::move(slots_[t].status);
        bytes = std::move(slots_[t].bytes);
        slots_[t].bytes = {};
      }
      if (s.ok()) s = job.Write(bytes);
      {
        std::lock_guard<std::mutex> lock(mu_);
        written_ = t + 1;
      }
      room_.notify_all();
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
  room_.notify_all();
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
