// Expected reports, as the files of tests/expected/ hold them: one report
// line a line, literal text with these placeholders for the values that are
// the machine's own and change from run to run:
//   {n}          any unsigned decimal number
//   {ro} {rw}    a statvfs flag word with the read-only bit set / clear
//   {dev:NAME}   a decimal device number; every NAME of one report is one number
//   {mm:NAME}    major:minor of a device; the same device as {dev:NAME}
// The device scenarios compare the command's reports with them, and the docs
// check the sample reports they show against them.
#ifndef READONLY_PROBE_TESTS_SUPPORT_EXPECTED_REPORT_H
#define READONLY_PROBE_TESTS_SUPPORT_EXPECTED_REPORT_H

#include <string>
#include <vector>

namespace expected_report {

using Lines = std::vector<std::string>;

// The lines of the file at path, without their line ends; throws
// std::runtime_error naming the file when it cannot be read.
Lines readLines(const std::string& path);

// "" when `actual` fits `expected` line for line, placeholders included;
// else what differs: the first line that does not fit, or a count that
// differs, or a device named alike whose numbers differ.
std::string mismatch(const Lines& actual, const Lines& expected);

}  // namespace expected_report

#endif
