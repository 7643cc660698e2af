// What every fuzz target shares: a property that does not hold aborts the
// run, so libFuzzer keeps the input as a crash, and a few independent
// readers of mount table text built on stream extraction, the behaviour the
// readers under test promise to match.
#ifndef READONLY_PROBE_FUZZ_PROPERTY_H
#define READONLY_PROBE_FUZZ_PROPERTY_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// The comma-separated items of an option list as a stream reads them.
inline std::vector<std::string> items(const std::string& options) {
  std::vector<std::string> result;
  std::istringstream in(options);
  std::string item;
  while (std::getline(in, item, ',')) result.push_back(item);
  return result;
}

inline bool holds(const std::string& options, const std::string& item) {
  for (const std::string& each : items(options)) {
    if (each == item) return true;
  }
  return false;
}

// The words of one mountinfo line, read with stream extraction on both sides
// of the first " - "; false when the separator or a word is missing.
struct LineWords {
  std::string device, root, point, mount_options;
  std::string filesystem, source, super_options;
};

inline bool lineWords(const std::string& line, LineWords* words) {
  const size_t separator = line.find(" - ");
  if (separator == std::string::npos) return false;
  std::istringstream left(line.substr(0, separator));
  std::istringstream right(line.substr(separator + 3));
  std::string id, parent;
  left >> id >> parent >> words->device >> words->root >> words->point >> words->mount_options;
  right >> words->filesystem >> words->source >> words->super_options;
  return !left.fail() && !right.fail();
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

}  // namespace fuzzing

#endif  // READONLY_PROBE_FUZZ_PROPERTY_H
