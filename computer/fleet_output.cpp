/*
 * Turns the phones' results into the JSON summary, the HTML page and the lines for the terminal.
 * phoneJson and summaryJson build the summary; indexHtml works from that JSON alone, so a key
 * renamed in the first two has to be renamed in the page's cells too. finishedLine and phoneTable
 * read the PhoneResult directly and send the phone's text through printable. In the page, escaped
 * does that duty for text and href for link targets.
 */
#include "fleet_output.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace fleet {
namespace {

using nlohmann::json;

// An empty string stands for a value that was not learned: null in the JSON, which text() turns
// into an empty cell.
json orNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json identityJson(const Identity& identity) {
  return {{"model", orNull(identity.model)},     {"release", orNull(identity.release)},
          {"fingerprint", orNull(identity.fingerprint)}, {"selinux", orNull(identity.selinux)},
          {"adbd_user", orNull(identity.user)},  {"kernel", orNull(identity.kernel)}};
}

json reportJson(const ReportRun& run) {
  // std::stoll throws on text that does not start with a number or is out of range, so a pid has
  // to be decimal digits by the time it gets here.
  return {{"pid", run.pid ? json(std::stoll(*run.pid)) : json(nullptr)},
          {"status", run.status ? json(*run.status) : json(nullptr)},
          {"raw", run.file},
          {"verdict", report_reader::verdictName(run.reading.verdict)},
          {"explanation", report_reader::toText(run.reading)},
          {"reading", report_reader::toJson(run.reading)}};
}

json handoffJson(const PhoneResult& phone) {
  // Null means the process finder gave no result. A finder that ran and found nothing gives found
  // false with an empty list, which the page shows as "none found".
  if (!phone.handoffs) return nullptr;
  json pids = json::array();
  for (const std::string& pid : phone.handoffs->pids) pids.push_back(std::stoll(pid));
  return {{"found", !pids.empty()}, {"pids", pids}};
}

// ---- the page

// TEXT in HTML, control bytes but line ends and tabs as '?'.
std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Where char is signed, the bytes of a UTF-8 character are negative; the test c >= 0 keeps
      // them from being taken for control bytes. A carriage return does become '?'.
      default: out += (c >= 0 && c < ' ' && c != '\n' && c != '\t') || c == 0x7f ? '?' : c;
    }
  }
  return out;
}

// A relative link to a file of the run: every byte but the plain ones of a
// path percent-encoded.
std::string href(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0 to 15 as an index into hex. A blank, 0x20, becomes
  // %20.
  for (unsigned char c : path) {
    // The slash stays, so FOLDER/FILE remains a path. '#', '?' and ':' are encoded, as a browser
    // would otherwise read a fragment, a query or a scheme out of a file name.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A string comes without its JSON quotes; a number or a boolean comes as JSON writes it.
std::string text(const json& value) {
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string cell(const json& value) { return "<td>" + escaped(text(value)) + "</td>"; }

std::string link(const std::string& path, const std::string& label) {
  return "<a href=\"" + escaped(href(path)) + "\">" + escaped(label) + "</a>";
}

// The v- classes are built by verdictCell from the verdict's name, so a name changed in
// outcomeName or verdictName needs its rule changed here. A verdict without a rule is shown
// uncoloured.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.3em 0.5em; text-align: left; vertical-align: top; }
th { background: #eee; }
td.verdict { font-weight: bold; white-space: nowrap; }
.v-proven_read_only { background: #bfe8bf; }
.v-read_only_as_far_as_shown { background: #e3f2c1; }
.v-no_gate, .v-refused, .v-not_written_whole, .v-not_a_report { background: #fbe7b5; }
.v-gate_error { background: #f8cf9a; }
.v-not_read_only { background: #f2a7a7; }
.v-lost, .v-timed_out, .v-failed, .v-stopped { background: #d9b3e6; }
.v-not_ready { background: #ddd; }
details pre { white-space: pre-wrap; margin: 0.3em 0; }
code { font-size: 90%; }
)";

std::string verdictCell(const json& phone) {
  std::string verdict = phone["verdict"];
  std::string shown = verdict;
  // Only the shown text gets the adb state, as in "not_ready: offline"; the class keeps the bare
  // verdict so that the style still matches.
  if (verdict == "not_ready") shown += phone["adb_state"].is_string() ? ": " + text(phone["adb_state"]) : ": not listed";
  return "<td class=\"verdict v-" + escaped(verdict) + "\">" + escaped(shown) + "</td>";
}

std::string filesCell(const json& phone) {
  std::string out = "<td>";
  for (const json& report : phone["reports"]) {
    // A null pid marks the run that was given no process ID.
    std::string pid = report["pid"].is_null() ? "shell's own" : text(report["pid"]);
    out += link(report["raw"], "report " + pid) + "<br>";
  }
  if (phone["init_mountinfo"].is_string()) out += link(phone["init_mountinfo"], "init's mountinfo") + "<br>";
  if (phone["adb_log"].is_string()) out += link(phone["adb_log"], "adb log");
  return out + "</td>";
}

std::string detailsCell(const json& phone) {
  std::string out = "<td><details><summary>" + escaped(text(phone["identity"]["fingerprint"])) + "</summary>";
  out += "<p>kernel: <code>" + escaped(text(phone["identity"]["kernel"])) + "</code></p>";
  out += "<p>adbd's shell: <code>" + escaped(text(phone["identity"]["adbd_user"])) + "</code></p>";
  for (const json& report : phone["reports"]) out += "<pre>" + escaped(text(report["explanation"])) + "</pre>";
  for (const json& note : phone["notes"]) out += "<p>" + escaped(text(note)) + "</p>";
  return out + "</details></td>";
}

std::string handoffText(const json& phone) {
  // Three cases: an empty cell when the finder gave no result, "none found" when it found no
  // process, else the process IDs with blanks between them.
  if (phone["handoff"].is_null()) return "";
  if (!phone["handoff"]["found"].get<bool>()) return "none found";
  std::string pids;
  for (const json& pid : phone["handoff"]["pids"]) pids += (pids.empty() ? "" : " ") + text(pid);
  return pids;
}

// The lookups here and in the cells go through a const json, where operator[] must not meet a
// missing key. phoneJson therefore writes each key for every phone, with null for what is unknown.
std::string phoneRow(const json& phone) {
  std::string row = "<tr data-serial=\"" + escaped(text(phone["serial"])) + "\" data-verdict=\"" +
                    escaped(text(phone["verdict"])) + "\">";
  // The eleven cells of this line and the next follow the order of the headings in indexHtml; a
  // column added to one has to be added to the other.
  row += cell(phone["serial"]) + cell(phone["identity"]["model"]) + cell(phone["identity"]["release"]) +
         cell(phone["identity"]["selinux"]) + cell(phone["root_route"]) + cell(handoffText(phone));
  row += verdictCell(phone) + cell(phone["binary"]) + cell(phone["seconds"]) + filesCell(phone) + detailsCell(phone);
  return row + "</tr>\n";
}

std::string counts(const json& summary) {
  // The map sorts by name, so the counts come out in alphabetical order, not by weight: "1 lost, 3
  // proven_read_only".
  std::map<std::string, int> by_verdict;
  for (const json& phone : summary["phones"]) ++by_verdict[phone["verdict"].get<std::string>()];
  std::string out;
  for (const auto& [verdict, count] : by_verdict) {
    out += (out.empty() ? "" : ", ") + std::to_string(count) + " " + escaped(verdict);
  }
  return out;
}

}  // namespace

nlohmann::json phoneJson(const PhoneResult& phone) {
  json reports = json::array();
  for (const ReportRun& run : phone.reports) reports.push_back(reportJson(run));
  // readPhone opens adb.log only for a phone in the state "device"; for other states the link
  // would lead nowhere.
  bool has_folder = phone.adb_state == "device";
  // The seconds below are rounded to one decimal: 12.36 * 10 + 0.5 is 124.1, cut to 124, which
  // gives 12.4.
  return {{"serial", phone.serial},
          {"adb_state", orNull(phone.adb_state)},
          {"outcome", outcomeName(phone.outcome)},
          {"verdict", phoneVerdict(phone)},
          {"proven_read_only", phoneProven(phone)},
          {"seconds", static_cast<double>(static_cast<long long>(phone.seconds * 10 + 0.5)) / 10},
          {"identity", identityJson(phone.identity)},
          {"root_route", phone.route ? json(routeName(*phone.route)) : json(nullptr)},
          {"handoff", handoffJson(phone)},
          {"reports", reports},
          {"init_mountinfo", phone.init_mountinfo ? json(phone.folder + "/init-mountinfo.txt") : json(nullptr)},
          {"binary", binaryStateName(phone.binary)},
          {"notes", phone.notes},
          {"folder", phone.folder},
          {"adb_log", has_folder ? json(phone.folder + "/adb.log") : json(nullptr)}};
}

nlohmann::json summaryJson(const RunInfo& run, const std::vector<PhoneResult>& phones) {
  json list = json::array();
  int read = 0;
  int proven = 0;
  for (const PhoneResult& phone : phones) {
    list.push_back(phoneJson(phone));
    // The comparison adds 0 or 1. The proven phones are a subset of the read ones, because
    // phoneProven asks for Outcome::Read as well.
    read += phone.outcome == Outcome::Read;
    proven += phoneProven(phone);
  }
  return {{"started", run.started},
          {"seconds", run.seconds},
          {"adb", {{"program", run.adb.program}, {"server_options", run.adb.server_options}}},
          {"binary", run.binary},
          {"serials_named", run.serials},
          {"time_limit_seconds", run.time_limit_seconds},
          {"interrupted", run.interrupted},
          {"exit_status", run.exit_status},
          {"counts", {{"phones", phones.size()}, {"read", read}, {"proven_read_only", proven}}},
          {"phones", list}};
}

std::string summaryText(const nlohmann::json& summary) {
  // With its default error handler dump() throws on bytes that are not UTF-8, and adb's or a
  // phone's output may hold such bytes. The false leaves valid characters beyond ASCII as they
  // are.
  return summary.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string indexHtml(const nlohmann::json& summary) {
  // The page's text goes through the JSON's own UTF-8 repair first.
  json page = json::parse(summaryText(summary));
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>readonly_probe: " + std::to_string(page["phones"].size()) + " phones</title>\n"
                    "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  out += "<h1>readonly_probe on " + std::to_string(page["phones"].size()) + " phones</h1>\n";
  out += "<p>Started " + escaped(text(page["started"])) + " (UTC), " + escaped(text(page["seconds"])) +
         " s; " + counts(page) + ". " + link("summary.json", "summary.json") + "</p>\n";
  out += "<table>\n<thead><tr><th>serial</th><th>model</th><th>Android</th><th>SELinux</th><th>root</th>"
         "<th>--ota-handoff</th><th>verdict</th><th>binary</th><th>s</th><th>files</th><th>details</th></tr>"
         "</thead>\n<tbody>\n";
  for (const json& phone : page["phones"]) out += phoneRow(phone);
  return out + "</tbody>\n</table>\n</body>\n</html>\n";
}

std::string printable(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
  return out;
}

std::string finishedLine(std::size_t done, std::size_t total, const PhoneResult& phone) {
  std::string verdict = phoneVerdict(phone);
  if (phone.outcome == Outcome::NotReady) verdict += " (" + (phone.adb_state.empty() ? "not listed" : phone.adb_state) + ")";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", phone.seconds);
  return "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + printable(phone.serial) + "  " +
         printable(verdict) + "  (" + seconds + ")";
}

std::string phoneTable(const std::vector<PhoneResult>& phones) {
  std::vector<std::vector<std::string>> rows{{"SERIAL", "MODEL", "ANDROID", "ROOT", "VERDICT", "BINARY", "SECONDS"}};
  for (const PhoneResult& phone : phones) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", phone.seconds);
    // Cutting by bytes before printable is fine here: a character split by the cut turns into '?'
    // like any other byte beyond ASCII. No model takes more than 24 columns.
    rows.push_back({printable(phone.serial), printable(phone.identity.model.substr(0, 24)),
                    printable(phone.identity.release.substr(0, 12)), phone.route ? routeName(*phone.route) : "-",
                    printable(phoneVerdict(phone)), binaryStateName(phone.binary), seconds});
  }
  // The headings are row 0 and count for the widths as well. Every row must have as many cells as
  // they do, since widths is indexed by the cell's place.
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    // Each cell is filled up to its column's width plus two: in a column 7 wide, "MODEL" gets 7 -
    // 5 + 2 = 4 blanks.
    for (std::size_t i = 0; i < row.size(); ++i) line += row[i] + std::string(widths[i] - row[i].size() + 2, ' ');
    // The last column is padded like the others; its blanks are cut off here.
    out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return out;
}

}  // namespace fleet
