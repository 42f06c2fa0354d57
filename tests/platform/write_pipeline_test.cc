/*
 * Tests RunPipeline against fake jobs that log their calls and keep their written bytes in memory,
 * so each test can check what was written, the order of the writer's calls and the result fields.
 * FakeJob turns chunk i of job "a" into the bytes "a<i>". It can fail its Prepare, the encoding of
 * one chunk or one write. Fixture owns the jobs and a log shared by all of them under one mutex,
 * and hands RunPipeline the raw pointers. The tests cover a full run, the first failure and a stop
 * requested between chunks.
 */
#include "platform/table/write_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

// A job that "writes" its chunks into a string: chunk i of job "a" is
// "a<i>". It can fail its Prepare, the encoding or the write of one chunk.
class FakeJob : public OutputJob {
 public:
  // The log and mutex belong to the Fixture and must outlive the job.
  FakeJob(std::string name, std::size_t chunks, std::vector<std::string>* log,
          std::mutex* mu)
      : name_(std::move(name)), chunks_(chunks), log_(log), mu_(mu) {}

  // Nonzero makes Prepare return a kWrite error after it has still marked the job prepared.
  int fail_prepare = 0;
  // Chunk index whose Encode fails with kRead; -1 never matches an index.
  int fail_encode_at = -1;
  // Zero-based count of Write calls, not a chunk index: 2 fails the third call.
  int fail_write_at = -1;
  std::string written;

  const std::string& name() const override { return name_; }
  Status Prepare() override {
    Log("prepare");
    prepared_ = true;
    return fail_prepare ? Status(ErrorCode::kWrite, "prepare") : Status::Ok();
  }
  std::size_t chunk_count() const override {
    // Fails the test if the pipeline asks for the count before Prepare has run.
    EXPECT_TRUE(prepared_) << name_ << ": counted before it was prepared";
    return chunks_;
  }
  Status Encode(std::size_t index, std::vector<std::uint8_t>* out) const override {
    if (static_cast<int>(index) == fail_encode_at) {
      return Status(ErrorCode::kRead, "encode");
    }
    // Chunk 12 of job "a" encodes to the three bytes "a12".
    const std::string text = name_ + std::to_string(index);
    out->assign(text.begin(), text.end());
    return Status::Ok();
  }
  Status Open() override {
    Log("open");
    return Status::Ok();
  }
  Status Write(std::span<const std::uint8_t> chunk) override {
    // The counter moves on the failing call too, so every call has its own number.
    if (static_cast<int>(writes_++) == fail_write_at) {
      return Status(ErrorCode::kWrite, "write");
    }
    written.append(chunk.begin(), chunk.end());
    return Status::Ok();
  }
  Status Finish() override {
    Log("finish");
    return Status::Ok();
  }
  Status Stop() override {
    Log("stop");
    return Status::Ok();
  }
  void Release() override { Log("release"); }

 private:
  // Locked because the test also runs the pipeline on several threads and all jobs share one log.
  void Log(const char* what) {
    std::lock_guard<std::mutex> lock(*mu_);
    log_->push_back(name_ + " " + what);
  }

  std::string name_;
  std::size_t chunks_;
  std::vector<std::string>* log_;
  std::mutex* mu_;
  // Atomic, as the test runs the pipeline with several threads.
  std::atomic<bool> prepared_{false};
  std::size_t writes_ = 0;
};

struct Fixture {
  std::vector<std::string> log;
  std::mutex mu;
  std::vector<std::unique_ptr<FakeJob>> jobs;
  std::vector<OutputJob*> pointers;

  // A unique_ptr owns each job, so the returned reference and the pointer stay valid as more jobs
  // are added.
  FakeJob& Add(const std::string& name, std::size_t chunks) {
    jobs.push_back(std::make_unique<FakeJob>(name, chunks, &log, &mu));
    pointers.push_back(jobs.back().get());
    return *jobs.back();
  }
  // The writer's own events (opens, finishes, stops, releases), in order.
  std::vector<std::string> WriterEvents() {
    std::vector<std::string> events;
    for (const std::string& e : log) {
      // Prepare events are left out, so the expected order does not depend on when the pipeline
      // prepares each job.
      if (e.find(" prepare") == std::string::npos) events.push_back(e);
    }
    return events;
  }
};

TEST(WritePipeline, WritesEveryChunkInOrderFileByFile) {
  // The same expectations must hold with one thread and with four.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    Fixture f;
    FakeJob& a = f.Add("a", 300);
    // A job with no chunks is still opened, finished and released, and writes nothing.
    FakeJob& b = f.Add("b", 0);
    FakeJob& c = f.Add("c", 7);
    const PipelineResult result = RunPipeline(f.pointers, threads, 3, nullptr);
    ASSERT_TRUE(result.status.ok());
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(result.jobs_done, 3u);
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "a" + std::to_string(i);
    EXPECT_EQ(a.written, expected);
    EXPECT_EQ(b.written, "");
    EXPECT_EQ(c.written, "c0c1c2c3c4c5c6");
    EXPECT_EQ(f.WriterEvents(),
              (std::vector<std::string>{"a open", "a finish", "a release", "b open",
                                        "b finish", "b release", "c open",
                                        "c finish", "c release"}));
  }
}

// The first failure ends the pipeline at its job: that file is stopped,
// no later file is begun.
TEST(WritePipeline, StopsAtTheFirstFailure) {
  struct Case {
    const char* what;
    int prepare, encode_at, write_at;
    std::vector<std::string> events;
  };
  // A failed Prepare means b is never opened. A failed encode or write opens b and then stops it
  // without a finish or release. In every case c never appears.
  const std::vector<Case> kCases = {
      {"prepare", 1, -1, -1, {"a open", "a finish", "a release"}},
      {"encode", 0, 5, -1, {"a open", "a finish", "a release", "b open", "b stop"}},
      {"write", 0, -1, 2, {"a open", "a finish", "a release", "b open", "b stop"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.Add("a", 10);
    FakeJob& b = f.Add("b", 10);
    f.Add("c", 10);
    b.fail_prepare = c.prepare;
    b.fail_encode_at = c.encode_at;
    b.fail_write_at = c.write_at;
    // b is job 1, so failed_job is 1 and only a counts as done.
    const PipelineResult result = RunPipeline(f.pointers, 3, 4, nullptr);
    EXPECT_FALSE(result.status.ok());
    EXPECT_EQ(result.failed_job, 1u);
    EXPECT_EQ(result.jobs_done, 1u);
    EXPECT_EQ(f.WriterEvents(), c.events);
  }
}

// Asked to stop, the pipeline stops the file it is writing before its next
// chunk and makes no further file.
TEST(WritePipeline, StopsWhenAskedBetweenChunks) {
  Fixture f;
  f.Add("a", 5);
  FakeJob& b = f.Add("b", 50);
  f.Add("c", 5);
  int chunks_seen = 0;
  const PipelineResult result = RunPipeline(f.pointers, 2, 4, [&] {
    // Returns true on its 26th call. If it is asked once per chunk, a's five chunks use the first
    // five calls, and the stop comes inside b.
    return ++chunks_seen > 5 + 20;  // during b
  });
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(result.failed_job, 1u);
  EXPECT_EQ(b.written.substr(0, 6), "b0b1b2");
  // 100 characters is five times "b0" to "b9". All 50 chunks would make 140 (10 × 2 + 40 × 3), so
  // b is cut short well before its end.
  EXPECT_LT(b.written.size(), std::string("b0b1b2b3b4b5b6b7b8b9").size() * 5);
  EXPECT_EQ(f.WriterEvents(),
            (std::vector<std::string>{"a open", "a finish", "a release", "b open",
                                      "b stop"}));
}

}  // namespace
}  // namespace platform
