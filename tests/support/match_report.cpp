// Compares a report with an expected report of tests/expected/, for scripts
// (the Linux 3.2 guest's check):
//   match_report EXPECTED [REPORT]      the report from REPORT or standard input
// Status 0 when it fits, 1 when it does not (what differs on standard error),
// 2 when a file cannot be read or the words are off.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "expected_report.h"

namespace {

expected_report::Lines standardInput() {
  expected_report::Lines lines;
  for (std::string line; std::getline(std::cin, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: match_report EXPECTED [REPORT]\n");
    return 2;
  }
  try {
    const expected_report::Lines expected = expected_report::readLines(argv[1]);
    const expected_report::Lines report =
        argc == 3 ? expected_report::readLines(argv[2]) : standardInput();
    const std::string why = expected_report::mismatch(report, expected);
    if (why.empty()) return 0;
    std::fprintf(stderr, "the report does not fit %s: %s\n", argv[1], why.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "match_report: %s\n", error.what());
    return 2;
  }
}
