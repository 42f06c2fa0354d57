/*
 * Lists the file names that a run reads and those it makes under an option, and finds an input
 * that is the same file as one of the outputs. The output list follows the same option rule as the
 * phases: maltrov and the indexes tc1 and nr appear only under option 3.
 */
#include "batch/run_files.h"

#include <filesystem>

#include "platform/table/file_io.h"

namespace batch {

namespace {

constexpr const char* kInputTables[] = {"core", "cs", "au"};
constexpr const char* kOutputTables[] = {
    "i3core", "i3cs", "i3au",  "i3so", "i3inst",
    "i3cntry", "i3au_t", "spss", "temp", "temp2"};
constexpr char kTieTable[] = "maltrov";
constexpr const char* kIndexes[] = {"j9",    "unique",   "nr1",     "nr2",
                                    "so",    "so2",      "cs",      "inst2",
                                    "country2", "country", "au",    "au2"};
constexpr const char* kTieIndexes[] = {"tc1", "nr"};
constexpr int kTieOption = 3;

void AddTable(const std::string& name, std::vector<std::string>* files) {
  // Every output table is listed with .dbf, .dbt and .dbv, whether or not it has memo fields.
  for (const char* extension : {".dbf", ".dbt", ".dbv"}) {
    files->push_back(name + extension);
  }
}

}  // namespace

std::vector<std::string> InputFiles() {
  std::vector<std::string> files;
  for (const char* name : kInputTables) {
    // Inputs are listed with only .dbf and .dbt.
    files.push_back(std::string(name) + ".dbf");
    files.push_back(std::string(name) + ".dbt");
  }
  return files;
}

std::vector<std::string> OutputFiles(int option) {
  std::vector<std::string> files;
  for (const char* name : kOutputTables) AddTable(name, &files);
  if (option == kTieOption) AddTable(kTieTable, &files);
  for (const char* name : kIndexes) files.push_back(std::string(name) + ".idx");
  if (option == kTieOption) {
    for (const char* name : kTieIndexes) {
      files.push_back(std::string(name) + ".idx");
    }
  }
  return files;
}

std::optional<SharedFile> FindInputAmongOutputs(const std::string& directory,
                                                int option) {
  const std::filesystem::path folder(directory);
  const std::vector<std::string> outputs = OutputFiles(option);
  // Inputs form the outer loop, so the pair returned is the first in the order core, cs, au and
  // then of OutputFiles; platform::SameFile decides whether two paths name one file.
  for (const std::string& input : InputFiles()) {
    for (const std::string& output : outputs) {
      if (platform::SameFile((folder / input).string(),
                             (folder / output).string())) {
        return SharedFile{input, output};
      }
    }
  }
  return std::nullopt;
}

}  // namespace batch
