// The lines the runner gives a phone's shell (Android 4.4's mksh, through
// `adb shell LINE`) and how it reads their answers. Everything a phone
// answers is outside input: a process ID is taken only as plain digits, and
// nothing read from a phone goes into a line unchecked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// Where the binary goes, as in the README's steps.
inline constexpr std::string_view kTarget = "/data/local/tmp/readonly_probe";

enum class RootRoute { AdbdRoot, SuDashC, SuZero, None };
// "adbd_root", "su_c" (`su -c "LINE"`), "su_0" (AOSP's `su 0 WORDS`), "none".
const char* routeName(RootRoute route);

// WORD as one word of the phone's shell: in single quotes, each ' as '\''.
std::string shellQuote(std::string_view word);

// The phone's line that runs COMMAND as root by ROUTE. With su_0 the words
// of COMMAND reach su as the phone's shell splits them, so COMMAND must be
// plain words there; with su_c COMMAND is one quoted word, which su's shell
// reads as a line.
std::string asRoot(RootRoute route, std::string_view command);

// The line that tries a su route (su_c or su_0) in the form its runs take:
// it prints a line beginning "uid=0(" only when that form gives root.
std::string routeCheckLine(RootRoute route);
bool showsRoot(std::string_view output);

// A step's line, with its shell status printed last ("fleet:status=N").
std::string withStatus(std::string_view line);
struct StepAnswer {
  bool complete = false;  // the status line came: the phone's shell ran the line to its end
  int status = -1;
  std::string text;       // what came before it, with the CRs of adb's terminal taken out
};
StepAnswer readStep(std::string_view output);

// Who the phone is, from one line of getenforce, id, /proc/version and getprop.
struct Identity {
  std::string model;
  std::string release;
  std::string fingerprint;
  std::string selinux;
  std::string user;    // what id printed for adbd's shell
  std::string kernel;  // /proc/version
};
std::string identityLine();
Identity readIdentity(std::string_view text);
bool adbdIsRoot(const Identity& identity);

// The README's process finder (step 3): one line per process started with
// the word --ota-handoff, its ID.
std::string finderLine();
// The binary made executable, then the finder: a line "fleet:chmod-failed"
// first when chmod failed.
std::string handoffLine();
inline constexpr std::string_view kChmodFailed = "fleet:chmod-failed";
struct Handoffs {
  std::vector<std::string> pids;  // plain decimal, 2 to 2147483647, each once, in the phone's order
  std::size_t foreign_lines = 0;  // lines that were not such an ID
  std::size_t dropped = 0;        // IDs beyond the most the runner inspects
};
inline constexpr std::size_t kMostHandoffs = 16;
Handoffs readHandoffs(std::string_view text);
bool plainPid(std::string_view word);

// The README's run line (step 4) for the process PID by ROUTE; without a PID,
// on the phone shell's own process ($$). Throws std::invalid_argument for a
// PID that is not plain.
std::string runLine(RootRoute route, const std::optional<std::string>& pid);

// The number of the report's status line ("status=N", the last line that is
// not blank), when it came.
std::optional<int> reportStatus(std::string_view raw);

// Removes the binary and says whether it is gone ("fleet:gone") or not
// ("fleet:left").
std::string cleanupLine();
enum class Removal { Gone, Left, NotSaid };
Removal readRemoval(std::string_view text);

// The last step: init's mount table read by ROUTE, its status printed
// ("fleet:table=N"), then the clean-up.
std::string closingLine(RootRoute route);
struct Closing {
  std::string table;                // what came before the status line
  std::optional<int> table_status;  // none: the status line did not come
  Removal removal = Removal::NotSaid;
};
Closing readClosing(std::string_view text);

}  // namespace fleet
