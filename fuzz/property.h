// What every fuzz target shares: a property that does not hold aborts the
// run, so libFuzzer keeps the input as a crash, and the independent readers
// of mount table text (the tests' mount table model) that the readers under
// test promise to match.
#ifndef READONLY_PROBE_FUZZ_PROPERTY_H
#define READONLY_PROBE_FUZZ_PROPERTY_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mount_table_model.h"

namespace fuzzing {

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

inline std::string bytesOf(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The text before the first NUL byte and the text after it (empty without one).
inline void splitAtNul(const std::string& input, std::string* first, std::string* second) {
  const size_t nul = input.find('\0');
  *first = input.substr(0, nul);
  *second = nul == std::string::npos ? std::string() : input.substr(nul + 1);
}

// Independent readers of mount table text, built on string streams.
using mount_table_model::holds;
using mount_table_model::items;
using mount_table_model::lines;
using mount_table_model::lineWords;
using mount_table_model::LineWords;

}  // namespace fuzzing

#endif  // READONLY_PROBE_FUZZ_PROPERTY_H
