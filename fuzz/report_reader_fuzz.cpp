// The report reader on any input: the report as adb gave it, then, after a
// NUL, init's mount table, and after another NUL, /proc/version. Every input
// gets a verdict with a reason, its JSON dumps and its text holds no control
// character; every line is sorted once; the lines named foreign are never
// read (the report reads the same without them); CRLF line ends read as LF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "property.h"
#include "report_reader.h"

namespace {

using report_reader::Reading;

size_t ownLines(const report_reader::Report& report) {
  return report.opening + report.handoff.has_value() + report.paths.size() + report.mounts.size() +
         report.gate_present.has_value() + report.gate_id.has_value() +
         report.snapshot.has_value() + report.gate_error.has_value() + report.closing;
}

// `raw` without the lines the reading named foreign.
std::string withoutForeign(const std::string& raw, const Reading& reading) {
  std::vector<bool> foreign(reading.line_count + 1, false);
  for (const report_reader::ForeignLine& line : reading.foreign) foreign[line.line] = true;
  std::string kept;
  size_t start = 0, number = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    const bool terminated = end != std::string::npos;
    if (!terminated) end = raw.size();
    if (!foreign[++number]) kept += raw.substr(start, end - start) + (terminated ? "\n" : "");
    start = end + 1;
  }
  return kept;
}

std::string crlf(const std::string& raw) {
  std::string converted;
  for (const char c : raw) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return converted;
}

void checkReading(const Reading& reading, const std::string& text) {
  fuzzing::require(!reading.reasons.empty(), "every verdict has a reason");
  fuzzing::require(ownLines(reading.report) + reading.foreign.size() + reading.status.has_value() +
                           reading.cut_line.has_value() ==
                       reading.line_count,
                   "every line is sorted once");
  if (report_reader::provenReadOnly(reading))
    fuzzing::require(reading.report.closing && reading.report.snapshot &&
                         reading.report.snapshot->readonly && reading.status.value_or(0) == 0,
                     "a proven report is whole, with the snapshot's verdict 1");
  if (reading.verdict == report_reader::Verdict::Refused)
    fuzzing::require(reading.status == 64 && !hasReportLine(reading.report),
                     "a refusal is status 64 without a report line");
  for (const char c : text)
    fuzzing::require(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f),
                     "the text holds no control character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = fuzzing::bytesOf(data, size);
  std::string raw, evidence_text, init, version;
  fuzzing::splitAtNul(input, &raw, &evidence_text);
  fuzzing::splitAtNul(evidence_text, &init, &version);
  report_reader::Evidence evidence;
  if (input.find('\0') != std::string::npos) evidence = {init, version};

  const Reading reading = report_reader::readReport(raw, evidence);
  const std::string text = report_reader::toText(reading);
  checkReading(reading, text);
  const nlohmann::json json = report_reader::toJson(reading);
  fuzzing::require(!json.dump().empty(), "the JSON dumps");  // it throws on text that is not UTF-8

  fuzzing::require(report_reader::toText(report_reader::readReport(crlf(raw), evidence)) == text,
                   "CRLF line ends read as LF");
  if (hasReportLine(reading.report)) {
    const nlohmann::json clean =
        report_reader::toJson(report_reader::readReport(withoutForeign(raw, reading), evidence));
    for (const char* field : {"verdict", "report", "status", "missing", "cut_line"})
      fuzzing::require(clean[field] == json[field], "foreign lines are never read");
  }
  return 0;
}
