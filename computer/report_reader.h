// Reads one report of the phone's command as it arrives over adb and judges it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
  std::optional<std::string> init_mountinfo;  // init's /proc/1/mountinfo, whole or its /system lines
  std::optional<std::string> kernel_version;  // /proc/version
};

struct Reading {
  Verdict verdict = Verdict::NotAReport;
  std::vector<std::string> reasons;
};

Reading readReport(std::string_view raw, const Evidence& evidence = {});
nlohmann::json toJson(const Reading& reading);
std::string toText(const Reading& reading);
bool provenReadOnly(const Reading& reading);

}  // namespace report_reader
