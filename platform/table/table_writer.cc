#include "platform/table/table_writer.h"

#include <filesystem>

#include "platform/base/bytes.h"
#include "platform/table/dbf_header.h"

namespace platform {

namespace L = dbf_layout;

TableWriter::TableWriter(std::vector<FieldDef> defs,
                         std::unique_ptr<OutputFile> file)
    : head_(EncodeTableHead(defs, 0)), file_(std::move(file)) {
  fields_ = LayOutFields(defs, &record_length_);
  file_->set_end(head_.size());
}

TableWriter::~TableWriter() = default;

Status TableWriter::Create(const std::string& path,
                           std::string_view display_name,
                           const std::vector<FieldDef>& fields,
                           std::unique_ptr<TableWriter>* out) {
  // The table is made as every table is (its checks, the replacement of an
  // earlier file, the memo file), then written on by a file of our own.
  std::unique_ptr<DbfFile> table;
  Status s = DbfFile::Create(path, display_name, fields, &table);
  if (!s.ok()) return s;
  const bool has_memo = table->has_memo();
  s = table->Close();
  if (!s.ok()) return s;
  std::unique_ptr<OutputFile> file;
  s = OutputFile::Open(path, ErrorCode::kCreate,
                       Format(msg::kCannotCreate, std::string(display_name).c_str()),
                       /*truncate=*/false, &file);
  if (!s.ok()) return s;
  out->reset(new TableWriter(fields, std::move(file)));
  if (has_memo) {
    (*out)->memo_path_ =
        std::filesystem::path(path).replace_extension(".dbt").string();
  }
  return Status::Ok();
}

Status TableWriter::Append(std::span<const std::uint8_t> records) {
  Status s = file_->Append(records);
  if (s.ok()) {
    records_ += static_cast<std::uint32_t>(records.size() / record_length_);
  }
  return s;
}

Status TableWriter::Finish(std::uint8_t change_counter) {
  std::span<std::uint8_t> header(head_);
  StoreLe32(header.subspan(L::kRecordCount), records_);
  StampDate(header);
  header[L::kChangeCounter] = change_counter;
  return file_->WriteAt(0, head_);
}

Status TableWriter::Stop() {
  // Records are appended whole or, after a failed write, in part; only the
  // whole ones count.
  const std::uint64_t whole =
      (file_->end() - head_.size()) / record_length_;
  records_ = static_cast<std::uint32_t>(whole);
  Status s = file_->Truncate(head_.size() + whole * record_length_);
  Status header = Finish(1);
  return s.ok() ? header : s;
}

}  // namespace platform
