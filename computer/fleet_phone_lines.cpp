/*
 * Builds the shell lines for a phone as plain strings and parses the text that comes back; no
 * function here starts a process or keeps state between calls. Builders and readers work in pairs
 * that share a marker, such as withStatus with readStep, runLine with reportStatus and closingLine
 * with readClosing, so a marker has to change on both sides at once. asRoot sets the quoting for
 * the chosen route; runLine and closingLine add their status echo outside it, where the phone's
 * own shell runs it.
 */
#include "fleet_phone_lines.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "report_reader.h"

namespace fleet {
namespace {

constexpr std::string_view kStatusMark = "fleet:status=";
constexpr std::size_t kFieldLimit = 1024;

using report_reader::linesOf;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The status a line "PREFIXN" gives (N: 1 to 3 digits, as a shell prints $?).
std::optional<int> statusAfter(std::string_view line, std::string_view prefix) {
  if (!startsWith(line, prefix)) return std::nullopt;
  std::string_view digits = line.substr(prefix.size());
  // Three digits at most keep atoi in range: "0" and "255" pass, while "", "1234" and "1x" give
  // none.
  if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    return std::nullopt;
  }
  return std::atoi(std::string(digits).c_str());
}

// The lines of TEXT without the blank ones at its end.
std::vector<std::string_view> trimmedLines(std::string_view text) {
  auto lines = linesOf(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

const char* routeName(RootRoute route) {
  switch (route) {
    case RootRoute::AdbdRoot: return "adbd_root";
    case RootRoute::SuDashC: return "su_c";
    case RootRoute::SuZero: return "su_0";
    case RootRoute::None: break;
  }
  return "none";
}

// Single quotes cannot hold a single quote, so the text closes, adds an escaped one and opens
// again: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string asRoot(RootRoute route, std::string_view command) {
  switch (route) {
    case RootRoute::SuDashC: return "su -c " + shellQuote(command);
    case RootRoute::SuZero: return "su 0 " + std::string(command);
    case RootRoute::AdbdRoot:
    case RootRoute::None: break;
  }
  return std::string(command);
}

// AOSP's su reads `su -c WORD` as user 0 running the program WORD, so a
// check of su -c with a one-word command would pass there too; a line of
// two commands is what su -c must run through a shell.
std::string routeCheckLine(RootRoute route) {
  return asRoot(route, route == RootRoute::SuDashC ? "cd / && id" : "id");
}

bool showsRoot(std::string_view output) {
  auto lines = linesOf(output);
  return std::any_of(lines.begin(), lines.end(), [](std::string_view line) { return startsWith(line, "uid=0("); });
}

std::string withStatus(std::string_view line) {
  return std::string(line) + "; echo " + std::string(kStatusMark) + "$?";
}

StepAnswer readStep(std::string_view output) {
  StepAnswer answer;
  auto lines = trimmedLines(output);
  // Without a status line the answer stays incomplete with status -1, but the output is still kept
  // in text.
  std::optional<int> status = lines.empty() ? std::nullopt : statusAfter(lines.back(), kStatusMark);
  if (status) {
    answer.complete = true;
    answer.status = *status;
    lines.pop_back();
  }
  for (std::string_view line : lines) answer.text.append(line).append("\n");
  return answer;
}

// Three programs and no subshell: the phone's own lines first, then every
// property as getprop lists them ("[NAME]: [VALUE]").
std::string identityLine() {
  // The fallback echo ends the selinux= line when getenforce fails, so that user= still starts a
  // line of its own, where readIdentity looks for it.
  return "echo -n selinux=; getenforce 2>/dev/null || echo; echo -n user=; id; "
         "read -r kernel </proc/version; echo \"kernel=$kernel\"; getprop";
}

Identity readIdentity(std::string_view text) {
  Identity identity;
  std::pair<std::string_view, std::string*> fields[] = {
      {"selinux=", &identity.selinux},
      {"user=", &identity.user},
      {"kernel=", &identity.kernel},
      {"[ro.product.model]: [", &identity.model},
      {"[ro.build.version.release]: [", &identity.release},
      {"[ro.build.fingerprint]: [", &identity.fingerprint}};
  std::vector<bool> seen(std::size(fields), false);
  for (std::string_view line : linesOf(text)) {
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (seen[i] || !startsWith(line, fields[i].first)) continue;
      std::string_view value = line.substr(fields[i].first.size());
      // "[ro.product.model]: [X1]" gives "X1". A line without the closing bracket leaves the field
      // unseen, so a later whole line can still fill it; after that the first value stands.
      if (fields[i].first.back() == '[') {
        if (value.empty() || value.back() != ']') continue;
        value.remove_suffix(1);
      }
      seen[i] = true;
      *fields[i].second = std::string(value.substr(0, kFieldLimit));
      break;
    }
  }
  return identity;
}

bool adbdIsRoot(const Identity& identity) { return startsWith(identity.user, "uid=0("); }

std::string finderLine() {
  // The words in cmdline end in NUL bytes, which read -d "" takes as its delimiter. The break
  // leaves the word loop at the first match, so a process is printed once; the expansion then cuts
  // "/proc/123" to "123".
  return "for p in /proc/[0-9]*; do while read -r -d \"\" w; do case $w in --ota-handoff) "
         "echo ${p#/proc/}; break;; esac; done <$p/cmdline; done 2>/dev/null";
}

bool plainPid(std::string_view word) {
  // Ten digits fit a long long, so atoll cannot overflow before the range check refuses
  // "4294967296" or "1". Refusing a leading zero gives an ID one spelling, so readHandoffs can
  // find repeats by comparing text.
  if (word.empty() || word.size() > 10 || word[0] == '0') return false;
  if (!std::all_of(word.begin(), word.end(), isDigit)) return false;
  long long value = std::atoll(std::string(word).c_str());
  return value >= 2 && value <= 2147483647;
}

Handoffs readHandoffs(std::string_view text) {
  Handoffs handoffs;
  for (std::string_view line : linesOf(text)) {
    if (line.empty()) continue;
    if (!plainPid(line)) {
      ++handoffs.foreign_lines;
    } else if (std::find(handoffs.pids.begin(), handoffs.pids.end(), line) != handoffs.pids.end()) {
      continue;
    } else if (handoffs.pids.size() == kMostHandoffs) {
      ++handoffs.dropped;
    } else {
      handoffs.pids.emplace_back(line);
    }
  }
  return handoffs;
}

std::string runLine(RootRoute route, const std::optional<std::string>& pid) {
  if (pid && !plainPid(*pid)) throw std::invalid_argument("not a process ID: " + *pid);
  // With su_c the single quotes leave $$ for su's shell to expand; on the other routes the phone's
  // shell expands it.
  std::string command = std::string(kTarget) + " " + (pid ? *pid : "$$");
  return asRoot(route, command) + "; echo status=$?";
}

std::optional<int> reportStatus(std::string_view raw) {
  auto lines = trimmedLines(raw);
  return lines.empty() ? std::nullopt : statusAfter(lines.back(), "status=");
}

std::string handoffLine() {
  // The finder's status replaces that of chmod, so a failed chmod is reported as a line of text
  // before the IDs.
  return "chmod 755 " + std::string(kTarget) + " || echo " + std::string(kChmodFailed) + "; " + finderLine();
}

std::string cleanupLine() {
  std::string target(kTarget);
  // The answer comes from a look at the path, not from rm's status, so a binary that was never
  // there also counts as gone.
  return "rm -f " + target + " 2>/dev/null; if [ -e " + target +
         " ]; then echo fleet:left; else echo fleet:gone; fi";
}

Removal readRemoval(std::string_view text) {
  auto lines = trimmedLines(text);
  if (lines.empty()) return Removal::NotSaid;
  if (lines.back() == "fleet:gone") return Removal::Gone;
  return lines.back() == "fleet:left" ? Removal::Left : Removal::NotSaid;
}

std::string closingLine(RootRoute route) {
  // Semicolons rather than && let the clean-up run even when su or cat fails.
  return asRoot(route, "cat /proc/1/mountinfo") + "; echo fleet:table=$?; " + cleanupLine();
}

// The table is every line before the last status line, the removal's word the
// line after it.
Closing readClosing(std::string_view text) {
  Closing closing;
  auto lines = trimmedLines(text);
  // Searching from the end keeps a table line shaped like the marker from cutting the table short.
  // For "A", "fleet:table=0", "fleet:gone" the marker is at i = 1, and 1 + 2 == 3 lets the last
  // line give the removal; with any other number of lines after the marker it stays NotSaid.
  for (std::size_t i = lines.size(); i-- > 0;) {
    std::optional<int> status = statusAfter(lines[i], "fleet:table=");
    if (!status) continue;
    closing.table_status = status;
    for (std::size_t j = 0; j < i; ++j) closing.table.append(lines[j]).append("\n");
    if (i + 2 == lines.size()) closing.removal = readRemoval(lines.back());
    break;
  }
  return closing;
}

}  // namespace fleet
