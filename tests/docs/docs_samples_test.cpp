// The sample reports and the gate section's shapes that the README and
// docs/ show come from the expected reports of tests/expected/, which the
// device scenarios compare the command's reports with. A marker comment
// right before a code block or a table names its file:
//   <!-- expected: tests/expected/NAME.txt -->
//     the code block is a report that fits that file: its numbers stand where
//     the file has placeholders, and nothing else differs;
//   <!-- gate shapes: tests/expected -->
//     the table's second column names, row by row, the gate lines of one
//     shape (`GATE_...=`); the rows are the gate sections of the reports
//     under that folder, each once.
// A code block whose first line is a report's opening line must carry a
// marker. Needs nothing but the checkout: any user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "expected_report.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const std::string kSource = READONLY_PROBE_SOURCE_DIR;

// A code block or a table of a document, with the marker before it.
struct Element {
  std::string where;   // document:line of its first line
  std::string kind;    // of its marker: "expected", "gate shapes", or "" for none
  std::string target;  // the marker's path, relative to the checkout
  Lines lines;         // the block's lines without their indent, or the table's rows
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool blank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

// The marker a line holds, as kind and path.
std::pair<std::string, std::string> markerOf(const std::string& line) {
  static const std::regex marker(R"(<!-- (expected|gate shapes): (\S+) -->)");
  std::smatch match;
  if (!std::regex_match(line, match, marker)) return {"", ""};
  return {match[1], match[2]};
}

// The element starting at doc[at], if one does (a fence, an indented block
// after a blank line, a table); `at` is left on its last line.
bool elementAt(const Lines& doc, size_t& at, Lines& lines) {
  const std::string& line = doc[at];
  if (startsWith(line, "```")) {
    while (++at < doc.size() && !startsWith(doc[at], "```")) lines.push_back(doc[at]);
    return true;
  }
  const bool indented = startsWith(line, "    ") && !blank(line) && (at == 0 || blank(doc[at - 1]));
  if (!indented && !startsWith(line, "|")) return false;
  const size_t indent = indented ? line.find_first_not_of(' ') : 0;
  for (; at < doc.size() &&
         (indented ? startsWith(doc[at], std::string(indent, ' ')) : startsWith(doc[at], "|"));
       ++at)
    lines.push_back(doc[at].substr(indent));
  --at;
  return true;
}

std::vector<Element> elementsOf(const std::string& name) {
  const Lines doc = expected_report::readLines(kSource + "/" + name);
  std::vector<Element> elements;
  std::pair<std::string, std::string> marker;
  for (size_t at = 0; at < doc.size(); ++at) {
    const size_t first = at;
    Lines lines;
    if (elementAt(doc, at, lines)) {
      elements.push_back(
          {name + ":" + std::to_string(first + 1), marker.first, marker.second, lines});
      marker = {"", ""};
    } else if (!blank(doc[at])) {
      marker = markerOf(doc[at]);
    }
  }
  return elements;
}

// The README and every text of docs/.
std::vector<Element> allElements() {
  std::vector<Element> elements = elementsOf("README.md");
  for (const fs::directory_entry& entry : fs::directory_iterator(kSource + "/docs")) {
    if (entry.path().extension() != ".md") continue;
    const std::vector<Element> more = elementsOf("docs/" + entry.path().filename().string());
    elements.insert(elements.end(), more.begin(), more.end());
  }
  return elements;
}

// The keys of a report's gate lines, in order: "GATE_PRESENT= GATE_ID= ...".
std::string gateShape(const Lines& report) {
  std::string shape;
  for (const std::string& line : report) {
    if (startsWith(line, "GATE_"))
      shape += (shape.empty() ? "" : " ") + line.substr(0, line.find('=') + 1);
  }
  return shape;
}

// The shapes a table names, one a row after its header (`GATE_...=` in its
// second column).
std::set<std::string> tableShapes(const Lines& rows) {
  static const std::regex key("`(GATE_[A-Z_]+=)");
  std::set<std::string> shapes;
  for (size_t row = 2; row < rows.size(); ++row) {
    const size_t from = rows[row].find('|', 1);
    const std::string cell = rows[row].substr(from, rows[row].find('|', from + 1) - from);
    std::string shape;
    for (std::sregex_iterator it(cell.begin(), cell.end(), key), end; it != end; ++it)
      shape += (shape.empty() ? "" : " ") + (*it)[1].str();
    shapes.insert(shape);
  }
  return shapes;
}

std::set<std::string> expectedShapes(const std::string& folder) {
  std::set<std::string> shapes;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSource + "/" + folder))
    if (entry.is_regular_file()) shapes.insert(gateShape(expected_report::readLines(entry.path())));
  return shapes;
}

TEST(Docs, EachSampleReportFitsTheFileItNames) {
  int samples = 0;
  for (const Element& element : allElements()) {
    if (element.kind != "expected") continue;
    SCOPED_TRACE(element.where + ", " + element.target);
    try {
      const Lines expected = expected_report::readLines(kSource + "/" + element.target);
      EXPECT_EQ(expected_report::mismatch(element.lines, expected), "");
      ++samples;
    } catch (const std::runtime_error& error) {
      ADD_FAILURE() << error.what();
    }
  }
  EXPECT_GE(samples, 3) << "the README's sample reports carry no marker";
}

TEST(Docs, EverySampleReportNamesItsFile) {
  for (const Element& element : allElements()) {
    if (!element.lines.empty() && startsWith(element.lines[0], "PROBE=")) {
      EXPECT_EQ(element.kind, "expected")
          << element.where << ": a report with no <!-- expected: FILE --> before it";
    }
  }
}

TEST(Docs, GateShapesAreTheGateSectionsOfTheExpectedReports) {
  int tables = 0;
  for (const Element& element : allElements()) {
    if (element.kind != "gate shapes") continue;
    SCOPED_TRACE(element.where);
    EXPECT_EQ(tableShapes(element.lines), expectedShapes(element.target));
    ++tables;
  }
  EXPECT_EQ(tables, 1);
}

}  // namespace
