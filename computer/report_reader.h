// Reads one report of the phone's command as it arrives over adb and judges
// it: every input gets a verdict with its reasons. A line is taken as the
// report's own only when it has its line's exact form and stands where the
// command prints that line; every other line is named as foreign and never
// read as a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_fields.h"

namespace report_reader {

enum class Verdict {
  ProvenReadOnly,
  ReadOnlyAsFarAsShown,
  NotReadOnly,
  NoGate,
  GateError,
  Refused,
  NotWrittenWhole,
  NotAReport
};

// Stable ids: "proven_read_only", "read_only_as_far_as_shown", "not_read_only", "no_gate",
// "gate_error", "refused", "not_written_whole", "not_a_report".
const char* verdictName(Verdict verdict);

// What was collected beside the report, each part optional.
struct Evidence {
  std::optional<std::string>
      init_mountinfo;  // init's /proc/1/mountinfo, whole or its /system lines
  std::optional<std::string> kernel_version;  // /proc/version
};

// The report's own lines, as read.
struct PathLine {
  std::string path;
  std::string state;  // ro, rw, mixed, unavailable or not_mounted
  int stat_return = 0;
  int stat_errno = 0;
  uint64_t dev = 0;  // st_dev as printed; deviceFromStat() takes it apart
  uint64_t ino = 0;
  int statvfs_return = 0;
  int statvfs_errno = 0;
  uint64_t flags = 0;  // statvfs's f_flag
};

struct EchoedMount {
  std::string text;                 // the mount table line as echoed
  std::optional<MountLine> fields;  // nullopt when the line is not in the kernel's form
};

struct GateId {
  uint64_t device = 0;  // st_dev of the node
  uint64_t inode = 0;
  uint64_t mode = 0;  // permission bits
  uint64_t value = 0;
};

struct GateSnapshot {
  bool readonly = false;  // the command's own verdict
  bool self_ro = false;
  bool pid1_ro = false;
  bool self_stat_ro = false;
  bool pid1_stat_ro = false;
};

struct GateReadError {
  std::string code;
  int error_number = 0;
};

struct Report {
  bool opening = false;
  std::optional<bool> handoff;
  std::vector<PathLine> paths;  // those received, in the report's order
  std::vector<EchoedMount> mounts;
  std::optional<bool> gate_present;
  std::optional<GateId> gate_id;
  std::optional<GateSnapshot> snapshot;
  std::optional<GateReadError> gate_error;
  bool closing = false;
};

// A line of the input that is not the report's own.
struct ForeignLine {
  size_t line = 0;  // from 1
  std::string text;
  std::string why;
  bool report_key = false;  // it begins with one of the report's keys ("PATH=", ...)
};

struct KernelVersion {
  std::string text;  // the first line as collected
  unsigned major = 0;
  unsigned minor = 0;
};

// What init's mount table, as the runner collected it, holds.
enum class InitTable {
  NotCollected,
  NoMountLine,  // something was collected, but not one mount table line
  Seen,
};

struct Reading {
  Verdict verdict = Verdict::NotAReport;
  std::vector<std::string> reasons;
  Report report;
  size_t line_count = 0;      // lines of the input
  std::optional<int> status;  // the "status=N" line the run line adds
  std::vector<ForeignLine> foreign;
  std::optional<std::string> cut_line;  // a last line that ended before its newline
  std::vector<std::string> missing;     // lines a whole report has and this one lacks
  std::optional<KernelVersion> kernel;
  InitTable init_table = InitTable::NotCollected;
  std::vector<MountLine> init_system;  // init's /system lines
};

// `raw` as adb gave it: LF or CRLF line ends, possibly a trailing "status=N"
// line, stray lines, a cut, or nothing.
Reading readReport(std::string_view raw, const Evidence& evidence = {});
// One object, every field typed; every text valid UTF-8.
nlohmann::json toJson(const Reading& reading);
// A short text for a person, safe to print on a terminal.
std::string toText(const Reading& reading);
bool provenReadOnly(const Reading& reading);

// The parts of readReport, which its two halves (sorting the lines, judging
// them) share.
// The lines of `raw` without their line ends (LF, CR LF, or CRs piled up
// before the LF).
std::vector<std::string_view> linesOf(std::string_view raw);
// The lines of `raw` sorted into the report's own, the status, the foreign
// lines, a cut last line and the lines missing from a whole report.
Reading sortLines(std::string_view raw);
// Whether any line of the report came.
bool hasReportLine(const Report& report);
// The kernel's version from /proc/version's text, or nullopt.
std::optional<KernelVersion> kernelVersion(std::string_view text);

}  // namespace report_reader
