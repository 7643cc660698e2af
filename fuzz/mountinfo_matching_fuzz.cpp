// The classifier's mount table pass, in covering and in exact mode, against
// a reference built on stream extraction, for fixed targets and for targets
// taken from the table itself. Also: a table holding a well-formed covering
// line is never NotMounted, and in covering mode the order of the lines does
// not change a verdict.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "mount_readonly_proof.h"
#include "property.h"

namespace {

using fuzzing::require;
using mount_readonly_proof::State;

bool covers(const std::string& point, const std::string& path) {
  if (point == path) return true;
  if (point == "/") return !path.empty() && path[0] == '/';
  return path.size() > point.size() && path.compare(0, point.size(), point) == 0 &&
         path[point.size()] == '/';
}

bool holds(const std::vector<std::string>& items, const char* item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// One line as the reference reads it: malformed, or its mount point and
// whether it is a read-only line and a read-write line.
struct ReferenceLine {
  bool well_formed = false;
  std::string point;
  bool readonly = false;
  bool writable = false;
};

std::vector<ReferenceLine> referenceLines(const std::vector<std::string>& lines) {
  std::vector<ReferenceLine> result;
  for (const std::string& line : lines) {
    ReferenceLine read;
    fuzzing::LineWords words;
    if (fuzzing::lineWords(line, &words)) {
      const std::vector<std::string> mount = fuzzing::items(words.mount_options);
      const std::vector<std::string> super = fuzzing::items(words.super_options);
      read.well_formed = true;
      read.point = words.point;
      read.readonly =
          holds(mount, "ro") && !holds(mount, "rw") && holds(super, "ro") && !holds(super, "rw");
      read.writable =
          holds(mount, "rw") && !holds(mount, "ro") && holds(super, "rw") && !holds(super, "ro");
    }
    result.push_back(read);
  }
  return result;
}

// The pass over lines read by the reference (an in-memory table is always
// read to its end).
State referencePass(const std::vector<ReferenceLine>& lines, const std::string& target,
                    bool covering) {
  bool found = false;
  bool readonly = true;
  bool writable = true;
  size_t selected = 0;
  for (const ReferenceLine& line : lines) {
    if (!line.well_formed) return State::Unavailable;
    if (covering) {
      if (!covers(line.point, target) || line.point.size() < selected) continue;
      if (line.point.size() > selected) {
        selected = line.point.size();
        readonly = true;
        writable = true;
      }
    } else if (line.point != target) {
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

State pass(const std::string& table, const std::string& target, bool covering) {
  std::istringstream input(table);
  const State state = mount_readonly_proof::fromMountinfoMatching(input, target, covering);
  const int value = static_cast<int>(state);
  require(value >= 0 && value <= 4, "the pass returns one of the five states");
  return state;
}

bool holdsCoveringLine(const std::vector<ReferenceLine>& lines, const std::string& target,
                       bool covering) {
  for (const ReferenceLine& line : lines) {
    if (line.well_formed && (covering ? covers(line.point, target) : line.point == target)) {
      return true;
    }
  }
  return false;
}

std::string reversed(const std::vector<std::string>& lines) {
  std::string text;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) text += *line + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string table = fuzzing::bytesOf(data, size);
  const std::vector<std::string> lines = fuzzing::lines(table);
  const std::vector<ReferenceLine> read = referenceLines(lines);
  std::vector<std::string> targets = {"/", "/system", "/system/bin", "system"};
  for (size_t i = 0; i < read.size() && i < 2; ++i) {
    if (!read[i].well_formed) continue;
    targets.push_back(read[i].point);
    targets.push_back(read[i].point + "/x");
  }
  for (const std::string& target : targets) {
    for (const bool covering : {true, false}) {
      const State state = pass(table, target, covering);
      require(state == referencePass(read, target, covering),
              "the pass matches the stream-extraction reference");
      if (holdsCoveringLine(read, target, covering)) {
        require(state != State::NotMounted, "a well-formed covering line is never NotMounted");
      }
      if (covering && state != State::Unavailable) {
        require(pass(reversed(lines), target, true) == state,
                "the covering verdict does not depend on the order of the lines");
      }
    }
  }
  return 0;
}
