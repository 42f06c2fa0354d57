/*
 * Checks, before any record is read, that the inputs open and can be copied exactly and that each
 * output file could be made. OpenInput compares a table's fields with those that CreatedFields
 * predicts from its structure rows. CreatedFields, AggregationFields and StructureTableFields
 * build field lists through the same structure rows a create reads. OutputsCanBeMade looks at each
 * output name with lstat and, for tables, a trial open. MovedNumber and RecordMoves test numeric
 * bytes by a round trip through MoveFieldBytes.
 */
#include "batch/plan_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/table/field_codec.h"
#include "platform/table/field_types.h"

namespace batch {

namespace {

using platform::DbfFile;
using platform::Field;
using platform::FieldDef;
using platform::RawFieldDef;

namespace fs = std::filesystem;

// The structure table rows that a copy of `fields`' structure holds.
std::vector<RawFieldDef> StructureRows(const std::vector<FieldDef>& fields) {
  std::vector<RawFieldDef> rows;
  for (const FieldDef& f : fields) {
    // A character length may not fit FIELD_LEN (N 3), so it is split: the low byte goes in the
    // length and the high byte in the decimals, e.g. C 300 gives 44 and 1; other types keep their
    // length and decimals.
    const bool character = f.type == 'C';
    rows.push_back({f.name, std::string(1, f.type),
                    static_cast<double>(character ? f.length % 256 : f.length),
                    static_cast<double>(character ? f.length / 256
                                                  : f.decimals)});
  }
  return rows;
}

// Each added field becomes one row of `type`, numeric unless a caller passes another, with its
// decimals from field_decimals().
void AddRows(std::span<const AddedField> added, std::vector<RawFieldDef>* rows,
             std::string_view type = "n") {
  for (const AddedField& a : added) {
    rows->push_back({std::string(a.name), std::string(type),
                     static_cast<double>(a.length),
                     static_cast<double>(a.field_decimals())});
  }
}

// A name that the structure table carries as it is: at most 10 characters,
// no blanks around it (FIELD_NAME holds 10, and the create trims).
bool CarriedName(std::string_view name) {
  return !name.empty() && name.size() <= 10 && name.front() != ' ' &&
         name.back() != ' ';
}

bool Exists(const std::string& path, struct stat* st) {
  // lstat does not follow a link, so a link counts as present and is judged as a link, even when
  // its target is missing.
  return ::lstat(path.c_str(), st) == 0;
}

// A table file that creating a table of its name replaces: none, or one
// that opens as a table.
bool ReplaceableTable(const std::string& path) {
  struct stat st;
  // With no file the create simply makes one; otherwise the file must open as a table and close
  // again, so a locked or foreign file makes OutputsCanBeMade report false.
  if (!Exists(path, &st)) return true;
  std::unique_ptr<DbfFile> table;
  if (!DbfFile::Open(path, &table).ok()) return false;
  return table->Close().ok();
}

// A file that the run can remove and make anew: none, or a file or link.
// Holds for the files that the run erases and for the indexes, which a
// build removes first; a directory, fifo or device at the name stays, and
// the erase or build fails.
bool ErasableFile(const std::string& path) {
  struct stat st;
  if (!Exists(path, &st)) return true;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

// A memo file beside a table that the create removes and makes anew.
bool ReplaceableMemo(const std::string& path) {
  struct stat st;
  return !Exists(path, &st) || !S_ISDIR(st.st_mode);
}

}  // namespace

bool OpenInput(const std::string& directory, std::string_view name,
               InputTable* input) {
  input->name = std::string(name);
  input->path = (fs::path(directory) / (input->name + ".dbf")).string();
  if (!DbfFile::Open(input->path, &input->file).ok()) return false;
  const std::vector<Field>& fields = input->file->fields();
  std::vector<FieldDef> defs;
  for (const Field& f : fields) {
    // A single name that is too long or blank-padded rejects the whole table.
    if (!CarriedName(f.name)) return false;
    defs.push_back(f);
  }
  // Only type, length and decimals are compared, index by index; the names were already checked by
  // CarriedName above.
  if (!CreatedFields(defs, {}, &input->copied)) return false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& copy = input->copied[i];
    if (copy.type != fields[i].type || copy.length != fields[i].length ||
        copy.decimals != fields[i].decimals) {
      return false;
    }
  }
  return true;
}

int FindField(const InputTable& input, std::string_view name,
              std::string_view types) {
  const int index = input.file->FieldIndex(name);
  if (index < 0) return -1;
  // A field of a type outside `types` counts as absent, e.g. asking for nr with "CN" gives -1 when
  // nr is of another type.
  return types.find(input.field(index).type) == std::string_view::npos ? -1
                                                                        : index;
}

bool CreatedFields(const std::vector<FieldDef>& fields,
                   std::span<const AddedField> added,
                   std::vector<FieldDef>* out) {
  std::vector<RawFieldDef> rows = StructureRows(fields);
  AddRows(added, &rows);
  return platform::MakeFieldDefs(rows, out).ok();
}

std::vector<FieldDef> AggregationFields(std::string_view key, int width) {
  std::vector<RawFieldDef> rows;
  // The key row is typed "c" with no decimals and the sum fields follow as numeric rows; the
  // status of MakeFieldDefs is discarded and `out` is returned as it stands.
  AddRows(std::span<const AddedField>(
              std::array<AddedField, 1>{{{key, width, kNoDecimals}}}),
          &rows, "c");
  AddRows(kSumFields, &rows);
  std::vector<FieldDef> out;
  (void)platform::MakeFieldDefs(rows, &out);
  return out;
}

std::vector<FieldDef> StructureTableFields() {
  return {{"FIELD_NAME", 'C', 10, 0},
          {"FIELD_TYPE", 'C', 1, 0},
          {"FIELD_LEN", 'N', 3, 0},
          {"FIELD_DEC", 'N', 4, 0}};
}

bool OutputsCanBeMade(const std::string& directory, int option,
                      bool core_has_memo) {
  // Writing and searching the directory are both needed to remove entries and create new ones in
  // it.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return false;
  auto path = [&](std::string_view name, std::string_view extension) {
    return (fs::path(directory) / (std::string(name) + std::string(extension)))
        .string();
  };
  // maltrov, its memo and the indexes tc1 and nr exist only under option 3, so under any other
  // option their names are not inspected.
  const bool third = option == 3;
  for (const char* name :
       {"temp", "i3core", "i3cs", "i3au", "i3so", "i3inst", "i3cntry",
        "i3au_t"}) {
    if (!ReplaceableTable(path(name, ".dbf"))) return false;
  }
  for (const char* name : {"spss", "temp2", "maltrov"}) {
    if (std::string_view(name) == "maltrov" && !third) continue;
    if (!ErasableFile(path(name, ".dbf"))) return false;
  }
  // Memo files are made only when core has memo fields, so only then can a directory at their
  // names block the run.
  if (core_has_memo) {
    for (const char* name : {"i3core", "temp2", "maltrov"}) {
      if (std::string_view(name) == "maltrov" && !third) continue;
      if (!ReplaceableMemo(path(name, ".dbt"))) return false;
    }
  }
  for (const char* name : {"j9", "unique", "nr1", "nr2", "so", "so2", "cs",
                           "inst2", "country2", "country", "au", "au2", "tc1",
                           "nr"}) {
    const std::string_view n(name);
    if ((n == "tc1" || n == "nr") && !third) continue;
    if (!ErasableFile(path(name, ".idx"))) return false;
  }
  return true;
}

bool MovedNumber(const Field& field, std::span<const std::uint8_t> bytes,
                 double* value) {
  const int decimals = static_cast<int>(field.decimals);
  // Bytes already in the form that a written field holds are read as they are; only the others go
  // through a move.
  if (platform::IsEncodedNumeric(bytes, decimals)) {
    *value = platform::DecodeNumeric(bytes);
    return true;
  }
  std::uint8_t moved[32];
  if (field.length > sizeof moved) return false;
  std::span<std::uint8_t> out(moved, field.length);
  // A failed move, or bytes that do not read back as a number with these decimals, means the copy
  // would not hold the same value.
  if (!platform::MoveFieldBytes(field.type, decimals, bytes, out) ||
      !platform::IsEncodedNumeric(out, decimals)) {
    return false;
  }
  *value = platform::DecodeNumeric(out);
  return true;
}

bool RecordMoves(const InputTable& input, std::span<const std::uint8_t> record) {
  for (const Field& f : input.file->fields()) {
    // Non-numeric fields are skipped; the decoded value is thrown away, since only whether each
    // field moves decides the result.
    if (!platform::IsNumericType(f.type)) continue;
    double value;
    if (!MovedNumber(f, record.subspan(f.offset, f.length), &value)) {
      return false;
    }
  }
  return true;
}

}  // namespace batch
