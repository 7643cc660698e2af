/*
 * Renders a Reading for programs and for people. The JSON and the text both take the verdict's id
 * from one table of names, so they cannot spell it differently.
 */
#include "report_reader.h"

namespace report_reader {

const char* verdictName(Verdict verdict) {
  // Indexed by the enumerator's value, so the order must match Verdict in the header:
  // ProvenReadOnly is 0, NotAReport is 7.
  static const char* const names[] = {"proven_read_only", "read_only_as_far_as_shown",
                                      "not_read_only",    "no_gate",
                                      "gate_error",       "refused",
                                      "not_written_whole", "not_a_report"};
  return names[static_cast<int>(verdict)];
}

Reading readReport(std::string_view, const Evidence&) {
  return {Verdict::NotAReport, {"the reader is not written yet"}};
}

nlohmann::json toJson(const Reading& reading) {
  return {{"verdict", verdictName(reading.verdict)}, {"reasons", reading.reasons}};
}

std::string toText(const Reading& reading) {
  return std::string("verdict: ") + verdictName(reading.verdict) + "\n";
}

bool provenReadOnly(const Reading& reading) { return reading.verdict == Verdict::ProvenReadOnly; }

}  // namespace report_reader
