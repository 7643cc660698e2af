/*
 * Checks a report by turning each expected line into a regular expression that must match the
 * whole actual line. The numbers captured for named devices go into one map that lasts for the
 * whole comparison, so a name met on several lines must stand for one device. The first difference
 * found comes back as text, and an empty text means that the report fits.
 */
#include "expected_report.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>

namespace expected_report {
namespace {

// Kept in pattern order, which is also the order of the capture groups: 'd' takes one group, 'm'
// takes two.
struct Placeholder {
  char kind;  // 'd' ({dev:NAME}), 'm' ({mm:NAME})
  std::string name;
};

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The pattern line as a regular expression; a group for each device named.
std::regex compile(const std::string& pattern, std::vector<Placeholder>& holes) {
  static const std::regex hole(R"(\{(n|ro|rw|dev:\w+|mm:\w+)\})");
  std::string regex;
  auto at = pattern.cbegin();
  for (std::sregex_iterator it(pattern.begin(), pattern.end(), hole), end; it != end; ++it) {
    regex += escaped(std::string(at, pattern.cbegin() + it->position()));
    const std::string token = (*it)[1];
    if (token == "n") regex += R"(\d+)";
    // The read-only flag is the lowest bit, so the last digit tells: 4097 is odd and fits {ro},
    // 4096 fits {rw}.
    if (token == "ro") regex += R"(\d*[13579])";
    if (token == "rw") regex += R"(\d*[02468])";
    if (token.rfind("dev:", 0) == 0) {
      regex += R"((\d+))";
      holes.push_back({'d', token.substr(4)});
    }
    if (token.rfind("mm:", 0) == 0) {
      regex += R"((\d+):(\d+))";
      holes.push_back({'m', token.substr(3)});
    }
    at = pattern.cbegin() + it->position() + it->length();
  }
  return std::regex(regex + escaped(std::string(at, pattern.cend())));
}

std::string lineText(size_t index, const std::string& actual, const std::string& expected) {
  return "line " + std::to_string(index + 1) + "\n  actual: " + actual + "\nexpected: " + expected;
}

}  // namespace

Lines readLines(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path);
  Lines lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // The loop ends alike at the end of the file and on a read error; bad() tells them apart.
  if (file.bad()) throw std::runtime_error("cannot read " + path);
  return lines;
}

std::string mismatch(const Lines& actual, const Lines& expected) {
  std::map<std::string, unsigned long long> devices;
  for (size_t index = 0; index < actual.size() && index < expected.size(); ++index) {
    std::vector<Placeholder> holes;
    std::smatch match;
    if (!std::regex_match(actual[index], match, compile(expected[index], holes)))
      return lineText(index, actual[index], expected[index]);
    size_t group = 1;
    for (const Placeholder& hole : holes) {
      unsigned long long device = std::stoull(match[group++]);
      // Folds the pair into one number, so 179:3 agrees with a {dev:NAME} of 45827.
      if (hole.kind == 'm') device = makedev(device, std::stoull(match[group++]));
      // emplace keeps the first number of a name already known, and later ones are compared with
      // it.
      const auto [known, fresh] = devices.emplace(hole.name, device);
      if (!fresh && known->second != device)
        return "device " + hole.name +
               " differs: " + lineText(index, actual[index], expected[index]);
    }
  }
  // Checked last, so a line that differs is reported before a missing or extra one.
  if (actual.size() != expected.size()) {
    return std::to_string(actual.size()) + " lines where " + std::to_string(expected.size()) +
           " are expected";
  }
  return "";
}

}  // namespace expected_report
