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

namespace model = mount_table_model;

State pass(const std::string& table, const std::string& target, bool covering) {
  std::istringstream input(table);
  const State state = mount_readonly_proof::fromMountinfoMatching(input, target, covering);
  const int value = static_cast<int>(state);
  require(value >= 0 && value <= 4, "the pass returns one of the five states");
  return state;
}

bool holdsCoveringLine(const std::vector<model::Line>& lines, const std::string& target,
                       bool covering) {
  for (const model::Line& line : lines) {
    if (line.well_formed &&
        (covering ? model::covers(line.mountpoint, target) : line.mountpoint == target)) {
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
  std::vector<model::Line> read;
  for (const std::string& line : lines) read.push_back(model::readLine(line));
  std::vector<std::string> targets = {"/", "/system", "/system/bin", "system"};
  for (size_t i = 0; i < read.size() && i < 2; ++i) {
    if (!read[i].well_formed) continue;
    targets.push_back(read[i].mountpoint);
    targets.push_back(read[i].mountpoint + "/x");
  }
  for (const std::string& target : targets) {
    for (const bool covering : {true, false}) {
      const State state = pass(table, target, covering);
      require(state == model::pass(read, target, covering),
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
