// What each error code of the gate section means on a phone and what to look
// at first: the one table behind the reader's explanations and the README's
// table of the same name (a test holds the two equal).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace report_reader {

struct GateErrorMeaning {
  std::vector<std::string_view> codes;  // one row may explain several codes
  std::string_view meaning;             // Markdown, as the README shows it
  std::string_view look_first;
};

const std::vector<GateErrorMeaning>& gateErrorMeanings();
// The row that explains `code`, or nullptr.
const GateErrorMeaning* gateErrorMeaning(std::string_view code);
// The row as a line of the README's Markdown table.
std::string markdownRow(const GateErrorMeaning& row);

}  // namespace report_reader
