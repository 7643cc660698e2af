// What a run leaves: summary.json, the page index.html made from it, and
// the lines on the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet_phone.h"

namespace fleet {

struct RunInfo {
  std::string started;       // UTC, ISO 8601
  double seconds = 0;
  Adb adb;
  std::string binary;
  std::vector<std::string> serials;  // the ones named; empty: every phone adb listed
  int time_limit_seconds = 0;
  bool interrupted = false;
  int exit_status = 0;
};

nlohmann::json phoneJson(const PhoneResult& phone);
nlohmann::json summaryJson(const RunInfo& run, const std::vector<PhoneResult>& phones);
// The whole summary as text; bytes that are not UTF-8 become U+FFFD.
std::string summaryText(const nlohmann::json& summary);

// A page for a browser, with no script and nothing from elsewhere: one row
// per phone (its identity, its verdict coloured, links to its files).
std::string indexHtml(const nlohmann::json& summary);

// "[DONE/TOTAL] SERIAL VERDICT (SECONDS s)"
std::string finishedLine(std::size_t done, std::size_t total, const PhoneResult& phone);
// The table after the run, a row per phone.
std::string phoneTable(const std::vector<PhoneResult>& phones);

// TEXT for a terminal: control bytes and bytes beyond ASCII as '?'.
std::string printable(std::string_view text);

}  // namespace fleet
