// A plain reading of mount table text, built on string streams and on
// nothing of the readers under test: the line rules and the mount table pass
// that the classifier promises to match. The corpus suite and the fuzz
// targets hold the readers against it.
#ifndef READONLY_PROBE_TESTS_SUPPORT_MOUNT_TABLE_MODEL_H
#define READONLY_PROBE_TESTS_SUPPORT_MOUNT_TABLE_MODEL_H

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "mount_readonly_proof.h"

namespace mount_table_model {

using mount_readonly_proof::State;

// The lines of a text as a stream cuts them (a last line without a newline
// is a line).
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// The comma-separated items of an option list as a stream cuts them at a
// delimiter.
inline std::vector<std::string> items(const std::string& options) {
  std::vector<std::string> result;
  std::istringstream in(options);
  std::string item;
  while (std::getline(in, item, ',')) result.push_back(item);
  return result;
}

inline bool holds(const std::string& options, const std::string& wanted) {
  for (const std::string& item : items(options)) {
    if (item == wanted) return true;
  }
  return false;
}

inline bool covers(const std::string& mountpoint, const std::string& path) {
  if (mountpoint == path) return true;
  if (mountpoint == "/") return !path.empty() && path[0] == '/';
  return path.size() > mountpoint.size() && path.compare(0, mountpoint.size(), mountpoint) == 0 &&
         path[mountpoint.size()] == '/';
}

// The words of a text as the kernel separates them: at spaces and tabs,
// runs of them taken as one break; every other byte belongs to a word.
inline std::vector<std::string> words(std::string text) {
  std::replace(text.begin(), text.end(), '\t', ' ');
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string word;
  while (std::getline(in, word, ' ')) {
    if (!word.empty()) result.push_back(word);
  }
  return result;
}

// The words of one mountinfo line on both sides of the first " - "; false
// when the separator or a word is missing.
struct LineWords {
  std::string device, root, point, mount_options;
  std::string filesystem, source, super_options;
};

inline bool lineWords(const std::string& line, LineWords* words) {
  const size_t separator = line.find(" - ");
  if (separator == std::string::npos) return false;
  const std::vector<std::string> left = mount_table_model::words(line.substr(0, separator));
  const std::vector<std::string> right = mount_table_model::words(line.substr(separator + 3));
  if (left.size() < 6 || right.size() < 3) return false;
  words->device = left[2];
  words->root = left[3];
  words->point = left[4];
  words->mount_options = left[5];
  words->filesystem = right[0];
  words->source = right[1];
  words->super_options = right[2];
  return true;
}

// One line as the pass needs it: malformed, or its mount point and whether
// it is a read-only line ("ro" and not "rw" in both option lists) and a
// read-write line.
struct Line {
  bool well_formed = false;
  std::string mountpoint;
  bool readonly = false;
  bool writable = false;
};

inline Line readLine(const std::string& text) {
  Line line;
  LineWords words;
  if (!lineWords(text, &words)) return line;
  const auto only = [&words](const char* yes, const char* no) {
    return holds(words.mount_options, yes) && !holds(words.mount_options, no) &&
           holds(words.super_options, yes) && !holds(words.super_options, no);
  };
  line.well_formed = true;
  line.mountpoint = words.point;
  line.readonly = only("ro", "rw");
  line.writable = only("rw", "ro");
  return line;
}

inline std::vector<Line> readTable(const std::string& table) {
  std::vector<Line> result;
  for (const std::string& text : lines(table)) result.push_back(readLine(text));
  return result;
}

// The pass over a table read to its end: Unavailable at the first malformed
// line; else the lines whose mount point equals the target (exact mode) or
// those of the longest mount point covering it (covering mode) decide.
inline State pass(const std::vector<Line>& table, const std::string& target, bool coveringPath) {
  bool found = false;
  bool readonly = true;
  bool writable = true;
  size_t selectedLength = 0;
  for (const Line& line : table) {
    if (!line.well_formed) return State::Unavailable;
    if (coveringPath) {
      if (!covers(line.mountpoint, target) || line.mountpoint.size() < selectedLength) continue;
      if (line.mountpoint.size() > selectedLength) {
        selectedLength = line.mountpoint.size();
        readonly = true;
        writable = true;
      }
    } else if (line.mountpoint != target) {
      continue;
    }
    readonly = readonly && line.readonly;
    writable = writable && line.writable;
    found = true;
  }
  if (!found) return State::NotMounted;
  if (readonly) return State::ReadOnly;
  return writable ? State::ReadWrite : State::Mixed;
}

}  // namespace mount_table_model

#endif  // READONLY_PROBE_TESTS_SUPPORT_MOUNT_TABLE_MODEL_H
