#pragma once

#include <string>

#include "platform/runtime/runtime.h"

namespace testing_support {

// One of the three phases that aggregate a table by one key field (source
// titles, institutions, authors), with the names of what it reads and
// writes. Table and index names are without their ".dbf" and ".idx", field
// names as the phase spells them.
struct AggregationPhase {
  const char* name;
  void (*run)(platform::Runtime&);
  const char* source;
  const char* source_key;
  const char* source_index;
  const char* source_index_key;
  // Whether the source index is built before the output table is created.
  bool source_index_first;
  const char* output;
  const char* output_key;
  int width;  // of output_key
  const char* output_index;
  const char* output_index_key;

  std::string source_file() const { return std::string(source) + ".dbf"; }
  std::string output_file() const { return std::string(output) + ".dbf"; }
  std::string source_index_file() const {
    return std::string(source_index) + ".idx";
  }
  std::string output_index_file() const {
    return std::string(output_index) + ".idx";
  }
};

extern const AggregationPhase kAggregationPhases[3];

}  // namespace testing_support
