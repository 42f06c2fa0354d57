// The write stage of the write-once path: which files, in which order, and
// what happens when writing them fails or is interrupted. The files are
// made in the order the steps first make them; those made from the papers
// alone come first, while the plan of the address and author tables is
// completed beside them.

#include "batch/write_once.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include "batch/outputs.h"
#include "batch/plan.h"
#include "platform/base/error_handler.h"
#include "platform/base/interrupt.h"
#include "platform/table/write_pipeline.h"

namespace batch {

namespace {

namespace fs = std::filesystem;
using platform::OutputJob;
using platform::Status;
using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMaxThreads = 4;
constexpr int kMapThreshold = 256 * 1024;

// Completes the plan (FinishPlan) when the writing gets to the files that
// need it; fails, ending the pipeline, when the rest of the run is not the
// ordinary case.
class PlanCompletion : public OutputJob {
 public:
  explicit PlanCompletion(Plan& plan) : plan_(plan) {}
  const std::string& name() const override { return name_; }
  Status Prepare() override {
    if (FinishPlan(plan_)) return Status::Ok();
    return Status(platform::ErrorCode::kArgument,
                  "the address and author tables are left to the steps");
  }
  std::size_t chunk_count() const override { return 0; }
  Status Encode(std::size_t, std::vector<std::uint8_t>*) const override {
    return Status::Ok();
  }
  Status Open() override { return Status::Ok(); }
  Status Write(Bytes) override { return Status::Ok(); }
  Status Finish() override { return Status::Ok(); }
  Status Stop() override { return Status::Ok(); }

 private:
  const std::string name_ = "plan";
  Plan& plan_;
};

// A job after whose files the plan's data that no later file needs is
// freed.
class ReleasingJob : public OutputJob {
 public:
  ReleasingJob(JobPtr job, std::function<void()> release)
      : job_(std::move(job)), release_(std::move(release)) {}
  const std::string& name() const override { return job_->name(); }
  Status Prepare() override { return job_->Prepare(); }
  std::size_t chunk_count() const override { return job_->chunk_count(); }
  Status Encode(std::size_t index,
                std::vector<std::uint8_t>* out) const override {
    return job_->Encode(index, out);
  }
  Status Open() override { return job_->Open(); }
  Status Write(Bytes chunk) override { return job_->Write(chunk); }
  Status Finish() override { return job_->Finish(); }
  Status Stop() override { return job_->Stop(); }
  void Release() override {
    job_->Release();
    release_();
  }

 private:
  JobPtr job_;
  std::function<void()> release_;
};

template <typename T>
void Free(T& container) {
  T().swap(container);
}

// The files of one aggregation: its table, keyed by `key` C `key_width`;
// the index on the key of the table it sums (whose key field is
// `source_field` of `source_input`); the index on the table's own key.
struct AggregationFiles {
  const char* phase;
  std::unique_ptr<Aggregation> Plan::*aggregation;
  const char* table;
  const char* key;
  int key_width;
  std::uint8_t Counters::*counter;
  const char* source_index;
  const char* source_expression;
  InputTable Plan::*source_input;
  int Plan::*source_field;
  const char* source_table;
  std::uint8_t Counters::*source_counter;
  const char* output_index;
  const char* output_expression;
};

constexpr AggregationFiles kSourceTitleFiles{
    .phase = "aggregation by source title",
    .aggregation = &Plan::source_titles,
    .table = "i3so",
    .key = "so",
    .key_width = 154,
    .counter = &Counters::i3so,
    .source_index = "so",
    .source_expression = "upper(so)",
    .source_input = &Plan::core,
    .source_field = &Plan::core_so,
    .source_table = "i3core",
    .source_counter = &Counters::i3core,
    .output_index = "so2",
    .output_expression = "so"};
constexpr AggregationFiles kInstitutionFiles{
    .phase = "aggregation by institution",
    .aggregation = &Plan::institutions,
    .table = "i3inst",
    .key = "inst",
    .key_width = 80,
    .counter = &Counters::i3inst,
    .source_index = "cs",
    .source_expression = "upper(cs)",
    .source_input = &Plan::cs,
    .source_field = &Plan::cs_cs,
    .source_table = "i3cs",
    .source_counter = &Counters::i3cs,
    .output_index = "inst2",
    .output_expression = "inst"};
constexpr AggregationFiles kCountryFiles{
    .phase = "aggregation by country",
    .aggregation = &Plan::countries,
    .table = "i3cntry",
    .key = "country",
    .key_width = 80,
    .counter = &Counters::i3cntry,
    .source_index = "country",
    .source_expression = "upper(country)",
    .source_input = &Plan::cs,
    .source_field = &Plan::cs_country,
    .source_table = "temp",
    .source_counter = &Counters::country_copy,
    .output_index = "country2",
    .output_expression = "upper(country)"};
constexpr AggregationFiles kAuthorFiles{
    .phase = "aggregation by author",
    .aggregation = &Plan::authors,
    .table = "i3au_t",
    .key = "au",
    .key_width = 80,
    .counter = &Counters::i3au_t,
    .source_index = "au",
    .source_expression = "upper(au)",
    .source_input = &Plan::au,
    .source_field = &Plan::au_au,
    .source_table = "i3au",
    .source_counter = &Counters::i3au,
    .output_index = "au2",
    .output_expression = "upper(au)"};

// A job, the files it makes and the phase of the steps that makes them
// (named when the run is interrupted there).
struct Step {
  JobPtr job;
  const char* phase;
  std::vector<std::string> files;
};

class WriteStage {
 public:
  explicit WriteStage(Plan& plan)
      : plan_(plan), core_(plan.core), cs_(plan.cs), au_(plan.au) {}
  ~WriteStage() {
    if (memo_fd_ >= 0) ::close(memo_fd_);
  }
  WriteStage(const WriteStage&) = delete;
  WriteStage& operator=(const WriteStage&) = delete;

  bool Ready();
  std::vector<Step> MakeSteps();

 private:
  // A job that makes the one file it is named after.
  void Add(const char* phase, JobPtr job) {
    std::string file = job->name();
    Add(phase, std::move(job), {std::move(file)});
  }
  // A job that makes `files` (none for one that only computes).
  void Add(const char* phase, JobPtr job, std::vector<std::string> files) {
    for (std::string& file : files) file = PathIn(plan_, file);
    steps_.push_back({std::move(job), phase, std::move(files)});
  }
  // Once the last job added has made its files, `release` frees what no
  // later file needs.
  void ThenFree(std::function<void()> release) {
    steps_.back().job =
        std::make_unique<ReleasingJob>(std::move(steps_.back().job), std::move(release));
  }
  void AddPaperFiles();
  void AddAggregation(const AggregationFiles& files);

  Plan& plan_;
  RecordSource core_, cs_, au_;
  int memo_fd_ = -1;
  MemoPointers i3core_memo_, maltrov_memo_, temp2_memo_;
  std::vector<Step> steps_;
};

bool WriteStage::Ready() {
  if (!plan_.memo.fields.empty()) {
    const std::string memo =
        fs::path(plan_.core.path).replace_extension(".dbt").string();
    memo_fd_ = ::open(memo.c_str(), O_RDONLY | O_CLOEXEC);
    if (memo_fd_ < 0) return false;
  }
  return core_.ok() && cs_.ok() && au_.ok();
}

// The papers the admission filter shows, in the order of the tables made
// from them: by journal, equal journals in record order.
std::vector<std::uint32_t> ShownInJournalOrder(const Plan& plan) {
  const platform::RankedKeyOrder by_journal(*plan.j9, plan.j9_ids);
  std::vector<std::uint32_t> papers;
  for (std::size_t pos = 0; pos < by_journal.size(); ++pos) {
    const std::uint32_t p = by_journal.recno(pos) - 1;
    if (plan.admitted_after_cut[p]) papers.push_back(p);
  }
  return papers;
}

void WriteStage::AddPaperFiles() {
  const Plan& plan = plan_;
  const bool third = plan.option == 3;
  const bool memo = !plan.memo.fields.empty();
  const Counters& c = plan.counters;
  if (memo) {
    // i3core.dbt holds the texts of every core record, the packed ones too.
    std::vector<std::uint32_t> records(plan.core.file->record_count());
    for (std::uint32_t r = 0; r < records.size(); ++r) records[r] = r + 1;
    i3core_memo_ = AssignMemo(plan, records);
    const std::size_t fields = plan.memo.fields.size();
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t recno : plan.core_recno) {
      for (std::size_t m = 0; m < fields; ++m) {
        blocks.push_back(i3core_memo_.blocks[std::size_t{recno - 1} * fields + m]);
      }
    }
    i3core_memo_.blocks = std::move(blocks);
    temp2_memo_ = AssignMemo(plan, plan.core_recno);
    if (third) {
      std::vector<std::uint32_t> maltrov(plan.papers);
      for (std::uint32_t k = 0; k < plan.papers; ++k) {
        maltrov[k] = plan.core_recno[plan.maltrov_papers[k]];
      }
      maltrov_memo_ = AssignMemo(plan, maltrov);
    }
  }
  const platform::Field& j9 = plan.core.field(plan.core_j9);
  const platform::Field& nr = plan.core.field(plan.core_nr);
  const platform::Field& tc = plan.core.field(plan.core_tc);

  Add("paper table", PaperTables(plan, core_, i3core_memo_, temp2_memo_),
      {"i3core.dbf", "temp2.dbf"});
  if (memo) {
    Add("paper table", MemoFile(plan, "i3core", i3core_memo_, memo_fd_));
    Add("statistics export", MemoFile(plan, "temp2", temp2_memo_, memo_fd_));
  }
  Add("I3 values",
      Index(plan, "unique", CharacterSpec("j9", j9.length, "i3core", true),
            c.i3core_after_scores,
            [&plan] { return RankedOrder(*plan.j9, plan.j9_ids); }));
  if (third) {
    Add("tie-averaged field percentiles",
        Index(plan, "tc1", FieldSpec(" -tc", tc, "i3core"), c.i3core_after_i3,
              [&plan] { return NegatedTcOrder(plan); }));
    Add("tie-averaged field percentiles", Maltrov(plan, core_, maltrov_memo_));
    if (memo) {
      Add("tie-averaged field percentiles",
          MemoFile(plan, "maltrov", maltrov_memo_, memo_fd_));
    }
    Add("tie-averaged field percentiles",
        Index(plan, "nr", FieldSpec("nr", nr, "maltrov"), c.maltrov,
              [&plan] { return PaperNrOrder(plan, &plan.maltrov_papers); }));
  }
  Add("statistics export",
      Index(plan, "j9", CharacterSpec("j9", j9.length, "temp2"), c.temp2,
            [&plan] { return RankedOrder(*plan.j9, plan.j9_ids); }));
  Add("statistics export", Spss(plan, ShownInJournalOrder(plan)));
  Add("address and author tables",
      Index(plan, "nr1", FieldSpec("nr", nr, "i3core"), c.i3core,
            [&plan] { return PaperNrOrder(plan, nullptr); }));
}

void WriteStage::AddAggregation(const AggregationFiles& files) {
  std::unique_ptr<Aggregation>& owner = plan_.*files.aggregation;
  const Aggregation& aggregation = *owner;
  const std::uint8_t& counter = plan_.counters.*files.counter;
  const InputTable& source = plan_.*files.source_input;
  const platform::Field& source_key = source.field(plan_.*files.source_field);
  const char* phase = files.phase;
  Add(phase, GroupTable(plan_, aggregation, files.table, files.key,
                        files.key_width, counter));
  Add(phase,
      Index(plan_, files.source_index,
            CharacterSpec(files.source_expression, source_key.length,
                          files.source_table),
            plan_.counters.*files.source_counter, [&aggregation] {
              return RankedOrder(aggregation.ranking, aggregation.ids);
            }));
  Add(phase, Index(plan_, files.output_index,
                   CharacterSpec(files.output_expression, files.key_width,
                                 files.table),
                   counter,
                   [&aggregation] { return GroupKeyOrder(aggregation); }));
  ThenFree([&owner] { owner.reset(); });
}

std::vector<Step> WriteStage::MakeSteps() {
  Plan& plan = plan_;
  const Counters& c = plan.counters;
  AddPaperFiles();
  AddAggregation(kSourceTitleFiles);
  // The rest needs the address and author tables planned.
  Add("address and author tables", std::make_unique<PlanCompletion>(plan),
      std::vector<std::string>{});
  Add("address and author tables",
      AddressTable(plan, plan.cs, plan.cs_paper, "i3cs", c.i3cs, cs_));
  Add("address and author tables",
      AddressTable(plan, plan.au, plan.au_paper, "i3au", c.i3au, au_));
  ThenFree([this] {
    // Every file made from the papers' records and values is written.
    Plan& p = plan_;
    Free(p.blocks);
    Free(p.blank_fields);
    Free(p.address_tc);
    Free(p.cs_paper);
    Free(p.au_paper);
    Free(p.core_recno);
    Free(p.tc);
    Free(p.maltrov_papers);
    Free(p.maltrov_percentile);
    Free(p.maltrov_i3f);
    Free(p.j9_ids);
    p.nr = PaperKeys();
  });
  AddAggregation(kInstitutionFiles);
  AddAggregation(kCountryFiles);
  Add("aggregation by author", StructureTable(plan));
  AddAggregation(kAuthorFiles);
  // The author table's index on nr, last: its keys are read anew, once the
  // files above no longer hold their memory.
  Add("address and author tables",
      Index(plan, "nr2", FieldSpec("nr", plan.au.field(plan.au_nr), "i3au"),
            c.i3au, [&plan] { return InputNrOrder(plan.au, plan.au_nr); }));
  return std::move(steps_);
}

}  // namespace

bool RunWriteOnce(platform::Runtime& rt, int option) {
  // The plan and the pipeline allocate and free buffers of megabytes on
  // several threads. With a fixed threshold such buffers are always mapped
  // from the system and given back when freed; the allocator's own
  // threshold would rise with the first large free and then keep freed
  // buffers in its arenas, raising the peak memory of a large run by a
  // fifth.
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  rt.set_phase("paper table");
  std::unique_ptr<Plan> plan = MakePlan(rt.directory(), option);
  if (platform::Interrupted()) {
    throw platform::RunAborted{platform::InterruptSignal(), "paper table"};
  }
  if (!plan) return false;
  WriteStage stage(*plan);
  if (!stage.Ready()) return false;
  std::vector<Step> steps = stage.MakeSteps();
  std::vector<OutputJob*> jobs;
  for (Step& step : steps) jobs.push_back(step.job.get());
  const std::size_t threads = std::clamp<std::size_t>(
      std::thread::hardware_concurrency(), 1, kMaxThreads);
  const platform::PipelineResult result = platform::RunPipeline(
      jobs, static_cast<int>(threads), 2 * threads,
      [] { return platform::Interrupted(); });
  // A signal that comes once every file is whole ends nothing; one that
  // stopped a file, or the completion of the plan, aborts the phase of
  // that step. Every file made so far is whole, the one being made holds
  // the records written, as the steps leave their tables when interrupted.
  if (result.interrupted ||
      (!result.status.ok() && platform::Interrupted())) {
    const char* phase = steps[result.failed_job].phase;
    rt.set_phase(phase);
    throw platform::RunAborted{platform::InterruptSignal(), phase};
  }
  if (!result.status.ok()) {
    // What was written goes; the steps make every file again.
    for (std::size_t j = 0; j <= result.failed_job && j < steps.size(); ++j) {
      for (const std::string& file : steps[j].files) {
        std::error_code ignored;
        fs::remove(file, ignored);
      }
    }
    return false;
  }
  return true;
}

}  // namespace batch
