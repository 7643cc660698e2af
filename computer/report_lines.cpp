// Sorts the lines of a report as adb gave it into the report's own lines,
// the status line, the foreign lines and a cut last line.
#include <string>
#include <string_view>
#include <vector>

#include "report_reader.h"

namespace report_reader {
namespace {

constexpr std::string_view kOpening = "PROBE=TRV52_READONLY_API19";
constexpr std::string_view kClosing = "DONE=TRV52_READONLY_API19";
// The order must match the four path slots of Slot, because pathSlot() and slotName() convert
// between the two by position.
constexpr std::string_view kProbedPaths[] = {"/", "/system", "/system/bin", "/proc/1/root/system"};
constexpr std::string_view kEchoedMountPoints[] = {"/", "/system", "/system/bin"};
constexpr std::string_view kStates[] = {"ro", "rw", "mixed", "unavailable", "not_mounted"};

// Which line of the report a line is, in the order the command prints them.
enum Slot {
  // The numeric order matters: follows() tests for last + 1, the path slots are counted from
  // kFirstPathSlot, and kSlotKeys is indexed by slot. A slot added or moved here needs the same
  // change there. The value 0 also marks a line that was not in its exact form.
  kNothing,  // before the first line taken
  kOpeningSlot,
  kHandoffSlot,
  kFirstPathSlot,  // one slot for each probed path, in their order
  kSystemPathSlot,
  kSystemBinPathSlot,
  kInitPathSlot,
  kMountsSlot,
  kGatePresentSlot,
  kGateIdSlot,
  kGateSnapshotSlot,
  kGateErrorSlot,
  kClosingSlot,
};

// The line's text after `prefix`, or nullopt when it does not begin with it.
std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  // substr() stops at the end of the text, so a text shorter than the prefix just compares
  // unequal.
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  return text.substr(prefix.size());
}

// Keeps empty parts, so a doubled space raises the number of parts and the callers, which demand
// an exact number, refuse the line. An empty text gives one empty part.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Only the single characters count; "01" or an empty text is refused.
std::optional<bool> flag(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

// "NAME=value" with the expected name: the value.
std::optional<std::string_view> named(std::string_view word, std::string_view name) {
  const std::optional<std::string_view> value = after(word, name);
  // The '=' must come right after the name, which keeps names with a common start apart:
  // "statvfs=0/0" asked for as "stat" leaves "vfs=0/0" and is refused. An empty value is passed on
  // for the caller to judge.
  if (!value || value->empty() || (*value)[0] != '=') return std::nullopt;
  return value->substr(1);
}

// "R/E": a call's return value (0 or -1) and errno.
bool callResult(std::string_view text, int& result, int& error) {
  const std::vector<std::string_view> parts = splitAt(text, '/');
  if (parts.size() != 2) return false;
  const std::optional<int> r = plainInt(parts[0]);
  const std::optional<int> e = plainInt(parts[1]);
  if (!r || !e || (*r != 0 && *r != -1) || *e < 0) return false;
  // The outputs are written only after both numbers passed: "-1/13" sets -1 and 13. The errno is
  // not compared with the return value, so "0/2" is accepted as well.
  result = *r;
  error = *e;
  return true;
}

std::optional<PathLine> pathLine(std::string_view value) {
  const std::vector<std::string_view> words = splitAt(value, ' ');
  // The words are then taken by position, so the fields must come in this order, and a path
  // containing a space makes the number of words wrong.
  if (words.size() != 7) return std::nullopt;
  PathLine line;
  line.path = words[0];
  const auto state = named(words[1], "state");
  const auto stat = named(words[2], "stat");
  const auto dev = named(words[3], "dev");
  const auto ino = named(words[4], "ino");
  const auto statvfs = named(words[5], "statvfs");
  const auto flags = named(words[6], "flags");
  if (!state || !stat || !dev || !ino || !statvfs || !flags) return std::nullopt;
  bool known_state = false;
  for (const std::string_view name : kStates) known_state = known_state || *state == name;
  const auto dev_value = plainDecimal(*dev), ino_value = plainDecimal(*ino);
  const auto flags_value = plainDecimal(*flags);
  // A failure here may leave the stat numbers already written into `line`, which does no harm
  // because the whole line is dropped.
  if (!known_state || !dev_value || !ino_value || !flags_value ||
      !callResult(*stat, line.stat_return, line.stat_errno) ||
      !callResult(*statvfs, line.statvfs_return, line.statvfs_errno))
    return std::nullopt;
  line.state = *state;
  line.dev = *dev_value;
  line.ino = *ino_value;
  line.flags = *flags_value;
  return line;
}

// Reads "DEVICE:INODE:MODE value=NUMBER", all plain decimal: "5:1234:33060 value=1" has mode
// 33060, which is 0100444 in octal.
std::optional<GateId> gateId(std::string_view value) {
  const std::vector<std::string_view> words = splitAt(value, ' ');
  if (words.size() != 2) return std::nullopt;
  const std::vector<std::string_view> parts = splitAt(words[0], ':');
  const auto number = named(words[1], "value");
  if (parts.size() != 3 || !number) return std::nullopt;
  const auto device = plainDecimal(parts[0]), inode = plainDecimal(parts[1]);
  const auto mode = plainDecimal(parts[2]), current = plainDecimal(*number);
  if (!device || !inode || !mode || !current) return std::nullopt;
  return GateId{*device, *inode, *mode, *current};
}

std::optional<GateSnapshot> gateSnapshot(std::string_view value) {
  const std::vector<std::string_view> words = splitAt(value, ' ');
  if (words.size() != 5) return std::nullopt;
  // The first word is a bare 0 or 1 and the other four carry these names. The order must stay that
  // of GateSnapshot's members, which are filled by position at the end.
  const char* const names[] = {"self_ro", "pid1_ro", "self_stat_ro", "pid1_stat_ro"};
  bool values[5];
  std::optional<bool> first = flag(words[0]);
  if (!first) return std::nullopt;
  values[0] = *first;
  for (size_t at = 1; at < 5; ++at) {
    const auto text = named(words[at], names[at - 1]);
    const std::optional<bool> bit = text ? flag(*text) : std::nullopt;
    if (!bit) return std::nullopt;
    values[at] = *bit;
  }
  return GateSnapshot{values[0], values[1], values[2], values[3], values[4]};
}

std::optional<GateReadError> gateReadError(std::string_view value) {
  // Searching from the end lets the code text itself contain " errno=". A match at 0 would mean an
  // empty code and is refused. Unlike callResult(), this reader accepts a negative number.
  const size_t at = value.rfind(" errno=");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::optional<int> number = plainInt(value.substr(at + 7));
  if (!number) return std::nullopt;
  return GateReadError{std::string(value.substr(0, at)), *number};
}

std::optional<int> statusOf(std::string_view line) {
  const auto value = after(line, "status=");
  const std::optional<uint64_t> number = value ? plainDecimal(*value) : std::nullopt;
  // An exit status seen by a shell fits in one byte, so "status=256" is not taken as one.
  if (!number || *number > 255) return std::nullopt;
  return static_cast<int>(*number);
}

// One line of the report, read in its exact form.
struct OwnLine {
  Slot slot = kNothing;  // kNothing: not in its line's exact form
  std::optional<bool> bit;  // the handoff or gate-present line's value
  std::optional<PathLine> path;
  std::optional<EchoedMount> mount;
  std::optional<GateId> id;
  std::optional<GateSnapshot> snapshot;
  std::optional<GateReadError> error;
};

// The key of each slot's line, in slot order.
constexpr std::string_view kSlotKeys[] = {"",
                                          "PROBE",
                                          "OTA_HANDOFF_ARG",
                                          "PATH",
                                          "PATH",
                                          "PATH",
                                          "PATH",
                                          "MOUNTINFO",
                                          "GATE_PRESENT",
                                          "GATE_ID",
                                          "GATE_SNAPSHOT_RO",
                                          "GATE_READ_ERROR",
                                          "DONE"};

// The report's key that `line` begins with ("KEY="), or empty.
std::string_view keyOf(std::string_view line) {
  // The '=' after the key is required, so "PATHS=x" or a bare "PATH" has no key. The repeated PATH
  // entries only repeat the same test. The view returned points to a constant, not into `line`.
  for (const std::string_view key : kSlotKeys) {
    if (!key.empty() && line.size() > key.size() && line.substr(0, key.size()) == key &&
        line[key.size()] == '=')
      return key;
  }
  return {};
}

Slot pathSlot(std::string_view path) {
  for (size_t at = 0; at < 4; ++at) {
    if (kProbedPaths[at] == path) return static_cast<Slot>(kFirstPathSlot + at);
  }
  return kNothing;
}

bool echoed(std::string_view mount_line) {
  // A line with fewer than five words has an empty mount point here, which equals none of the
  // known ones.
  const std::string_view point = fifthWord(mount_line);
  for (const std::string_view known : kEchoedMountPoints) {
    if (point == known) return true;
  }
  return false;
}

// The line in its exact form (slot kNothing when it is not).
OwnLine ownLine(std::string_view line, std::string_view key) {
  OwnLine own;
  // Relies on keyOf() having found `key` at the start of the line, with '=' after it; that
  // character is skipped too.
  const std::string_view value = line.substr(key.size() + 1);
  if (key == "OTA_HANDOFF_ARG" || key == "GATE_PRESENT") own.bit = flag(value);
  if (key == "PATH") own.path = pathLine(value);
  // An echoed line whose fields cannot be read is still kept, with its text and no fields. One for
  // another mount point stays at kNothing and becomes foreign.
  if (key == "MOUNTINFO" && echoed(value))
    own.mount = EchoedMount{std::string(value), mountLine(value)};
  if (key == "GATE_ID") own.id = gateId(value);
  if (key == "GATE_SNAPSHOT_RO") own.snapshot = gateSnapshot(value);
  if (key == "GATE_READ_ERROR") own.error = gateReadError(value);

  // The opening and closing lines are compared whole, so the right key with another value is not
  // enough.
  if (line == kOpening) own.slot = kOpeningSlot;
  if (own.bit) own.slot = key == "GATE_PRESENT" ? kGatePresentSlot : kHandoffSlot;
  // A well-formed line for a path that is not probed gets kNothing here, so it is refused although
  // own.path is set.
  if (own.path) own.slot = pathSlot(own.path->path);
  if (own.mount) own.slot = kMountsSlot;
  if (own.id) own.slot = kGateIdSlot;
  if (own.snapshot) own.slot = kGateSnapshotSlot;
  if (own.error) own.slot = kGateErrorSlot;
  if (line == kClosing) own.slot = kClosingSlot;
  return own;
}

std::string slotName(Slot slot) {
  if (slot >= kFirstPathSlot && slot <= kInitPathSlot)
    return "PATH=" + std::string(kProbedPaths[slot - kFirstPathSlot]);
  return std::string(kSlotKeys[slot]);
}

// Whether the command prints a line of `slot` right after one of `last`
// (`present`: the gate-present line's value).
bool follows(Slot slot, Slot last, bool present) {
  switch (last) {
    case kNothing:
    case kOpeningSlot:
    case kHandoffSlot:
    case kFirstPathSlot:
    case kSystemPathSlot:
    case kSystemBinPathSlot:
      // This stretch of the report is fixed: each line must be the one right after the last, so
      // each probed path is taken once and in order.
      return slot == last + 1;
    case kInitPathSlot:
    case kMountsSlot:
      // Mount lines may be missing or repeated, so this slot may follow itself.
      return slot == kMountsSlot || slot == kGatePresentSlot || slot == kGateErrorSlot;
    case kGatePresentSlot:
      // A gate reported absent has nothing more to print, so only the closing line may follow; a
      // present one continues with its id or an error.
      return present ? slot == kGateIdSlot || slot == kGateErrorSlot : slot == kClosingSlot;
    case kGateIdSlot:
      return slot == kGateSnapshotSlot || slot == kGateErrorSlot;
    case kGateSnapshotSlot:
    case kGateErrorSlot:
      return slot == kClosingSlot;
    case kClosingSlot:
      return false;
  }
  return false;
}

// Takes each line that stands where the command prints it as the report's
// own; every other line is foreign, with the reason.
class Sorter {
 public:
  // Only a reference is kept, so the Reading must outlive the Sorter; results go straight into it.
  explicit Sorter(Reading& reading) : reading_(reading) {}

  void take(size_t number, std::string_view line) {
    const std::string_view key = keyOf(line);
    const std::string why = sorted(line, key);
    // The last member records whether the line began with a report key, which tells a misplaced
    // report line from unrelated output.
    if (!why.empty()) reading_.foreign.push_back({number, std::string(line), why, !key.empty()});
  }

  bool closed() const { return last_ == kClosingSlot; }

 private:
  // Takes the line, which begins with the report key `key` (empty: none), as
  // the report's own; or why it is foreign.
  std::string sorted(std::string_view line, std::string_view key) {
    // Once set, this holds to the end of the input, so well-formed lines of a second report cannot
    // fill gaps in the first.
    if (second_report_) return "after a second opening line: another report's";
    if (key.empty()) return line.empty() ? "an empty line" : "not a line of the report";
    const OwnLine own = ownLine(line, key);
    if (own.slot == kNothing) return "a " + std::string(key) + " line not in the command's form";
    // Tested before the closing-line check, so that a new report after a finished one is named as
    // such and ends the sorting too.
    if (own.slot == kOpeningSlot && last_ != kNothing) {
      second_report_ = true;
      return "a second opening line: another report begins here";
    }
    if (last_ == kClosingSlot) return "after the closing line";
    // Comparing the optional with true makes an unknown gate_present count as false.
    if (!follows(own.slot, last_, reading_.report.gate_present == true))
      return last_ == kNothing ? "out of place: before the opening line"
                               : "out of place: after " + slotName(last_);
    // Only a line taken here moves last_, so foreign lines in between do not disturb the sequence.
    // A lost line does: without PATH=/system, the line for /system/bin is out of place after "/",
    // and so is what follows it.
    store(own);
    return {};
  }

  void store(const OwnLine& own) {
    Report& report = reading_.report;
    if (own.slot == kOpeningSlot) report.opening = true;
    if (own.slot == kHandoffSlot) report.handoff = own.bit;
    if (own.path) report.paths.push_back(*own.path);
    if (own.mount) report.mounts.push_back(*own.mount);
    if (own.slot == kGatePresentSlot) report.gate_present = own.bit;
    if (own.id) report.gate_id = own.id;
    if (own.snapshot) report.snapshot = own.snapshot;
    if (own.error) report.gate_error = own.error;
    if (own.slot == kClosingSlot) report.closing = true;
    last_ = own.slot;
  }

  Reading& reading_;
  Slot last_ = kNothing;
  bool second_report_ = false;
};

// Which line is the status line: the last "status=N" line that no line of
// the report follows (the shell prints it after the command ended).
size_t statusLineOf(const std::vector<std::string_view>& lines) {
  // Counting down with the decrement in the test is safe for an unsigned index and also handles an
  // empty list. lines.size() means none, an index the loop in sortLines() does not reach.
  for (size_t at = lines.size(); at-- > 0;) {
    if (statusOf(lines[at])) return at;
    if (!keyOf(lines[at]).empty()) return lines.size();
  }
  return lines.size();
}

void addMissing(Reading& reading) {
  const Report& report = reading.report;
  std::vector<std::string>& missing = reading.missing;
  if (!report.opening) missing.emplace_back(kOpening);
  if (!report.handoff) missing.emplace_back("OTA_HANDOFF_ARG");
  for (const std::string_view path : kProbedPaths) {
    bool found = false;
    for (const PathLine& line : report.paths) found = found || line.path == path;
    if (!found) missing.push_back("PATH=" + std::string(path));
  }
  // A read error stands in for the gate lines it replaced, so none of the gate checks below
  // reports a gap once there is one.
  if (!report.gate_present && !report.gate_error) missing.emplace_back("GATE_PRESENT");
  if (report.gate_present == true && !report.gate_id && !report.gate_error)
    missing.emplace_back("GATE_ID");
  if (report.gate_id && !report.snapshot && !report.gate_error)
    missing.emplace_back("GATE_SNAPSHOT_RO or GATE_READ_ERROR");
  if (!report.closing) missing.emplace_back(kClosing);
}

}  // namespace

std::vector<std::string_view> linesOf(std::string_view raw) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A newline at the very end starts no further line: "a\nb\n" gives two lines, while "a\n\n"
  // gives "a" and an empty one. The views point into `raw`, which must stay alive.
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

Reading sortLines(std::string_view raw) {
  Reading reading;
  const bool last_cut = !raw.empty() && raw.back() != '\n';
  const std::vector<std::string_view> lines = linesOf(raw);
  reading.line_count = lines.size();
  // Found before sorting starts, because it depends on what follows each line, and the loop below
  // only knows what came before.
  const size_t status_line = statusLineOf(lines);
  Sorter sorter(reading);
  for (size_t at = 0; at < lines.size(); ++at) {
    if (at == status_line) {
      reading.status = statusOf(lines[at]);
      continue;
    }
    // A closing line that matches in full is complete even without its newline. The status line
    // never gets this far.
    const bool cut = last_cut && at + 1 == lines.size() && lines[at] != kClosing;
    // After the closing line a cut line cannot belong to the report, so it goes to the sorter and
    // is listed as foreign.
    if (cut && !sorter.closed()) {
      reading.cut_line = std::string(lines[at]);
      continue;
    }
    sorter.take(at + 1, lines[at]);
  }
  // With no line of the report at all, listing every expected line as missing would say nothing
  // useful.
  if (hasReportLine(reading.report)) addMissing(reading);
  return reading;
}

bool hasReportLine(const Report& report) {
  // The optionals are tested for being set, not for their value, so a handoff of 0 counts as a
  // line.
  return report.opening || report.handoff || !report.paths.empty() || !report.mounts.empty() ||
         report.gate_present || report.gate_id || report.snapshot || report.gate_error ||
         report.closing;
}

std::optional<KernelVersion> kernelVersion(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  const size_t at = first.find("Linux version ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view release = first.substr(at + 14);
  const size_t dot = release.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The minor number ends at the first character that is not a digit: "3.18.71+" gives 3 and 18,
  // "4.4-rc1" gives 4 and 4.
  size_t end = dot + 1;
  while (end < release.size() && release[end] >= '0' && release[end] <= '9') ++end;
  const std::optional<uint64_t> major = plainDecimal(release.substr(0, dot));
  const std::optional<uint64_t> minor = plainDecimal(release.substr(dot + 1, end - dot - 1));
  // The limit also guarantees that the casts to unsigned below lose nothing.
  if (!major || !minor || *major > 1000 || *minor > 1000) return std::nullopt;
  std::string line(first);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return KernelVersion{line, static_cast<unsigned>(*major), static_cast<unsigned>(*minor)};
}

}  // namespace report_reader
