// The fault sweep. Runs inside the simulated device in place of the command's
// emulator (readonly_device --emulator fault_sweep), so it is started as
//   fault_sweep PROBE PID
// in the command's own mount namespace. It traces one clean run of the
// command, then runs the command once more for every file-system call that
// the command's own code makes from main on, failing that one call under
// strace's fault injection, and checks each report against the clean one:
// every run ends with the closing line and status 0 and writes nothing to
// standard error; the report changes exactly as the failed call allows (a
// path line, the handoff line, the echo, or the gate section ending in an
// error line with the code and the injected errno); a close or an
// interrupted read changes nothing. A failed getuid must refuse the run.
// Prints the figures; exit status 0 when every run passed.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "standins.h"

namespace {

// The calls the sweep fails, by the names of both machines' calls: x86-64's
// and 32-bit ARM's, whose C library makes other calls for the same work. A
// "?" lets strace pass over a name the machine does not have.
constexpr char kTraced[] =
    "getuid,?getuid32,open,openat,read,readv,pread64,lseek,?_llseek,close,?stat,?lstat,?fstat,"
    "?newfstatat,?fstatat64,statx,?stat64,?lstat64,?fstat64,statfs,fstatfs,?statfs64,?fstatfs64,"
    "readlink,readlinkat,getcwd";
constexpr char kGatePath[] = "/sys/class/remount/need_remount";
constexpr char kDone[] = "DONE=TRV52_READONLY_API19";
const std::vector<std::string> kProbedPaths = {"/", "/system", "/system/bin",
                                               "/proc/1/root/system"};

// One system call of a traced run.
struct Call {
  std::string name;  // e.g. "openat", "_llseek": strace's name, for its injections
  std::string kind;  // the x86-64 call that does the same work, e.g. "openat", "lseek"
  std::string key;   // the kind with its first argument and path: what the call is
  std::string text;  // the whole line, for messages
  long result = 0;   // the return value (a descriptor for a successful open)
  size_t when = 0;   // its number among the calls of that name, from 1
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The quoted text that starts at `at` (a '"'), without its quotes.
std::string quoted(const std::string& text, size_t at) {
  const size_t end = text.find('"', at + 1);
  return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The x86-64 call that does the work of a 32-bit ARM one (stat by path or
// descriptor through fstatat64, statx or Android 4.4's stat64 and lstat64,
// statvfs through statfs64, a seek with 64-bit offsets through _llseek, an
// open by path through Android 4.4's open); other names are their own.
std::string kindOf(const std::string& name) {
  static const std::map<std::string, std::string> kSameWork = {
      {"getuid32", "getuid"},     {"_llseek", "lseek"},         {"fstatat64", "newfstatat"},
      {"statx", "newfstatat"},    {"stat64", "newfstatat"},     {"lstat64", "newfstatat"},
      {"open", "openat"},         {"fstat64", "fstat"},         {"statfs64", "statfs"},
      {"fstatfs64", "fstatfs"}};
  const auto same = kSameWork.find(name);
  return same == kSameWork.end() ? name : same->second;
}

// Calls that name their path first where the x86-64 call that does their
// work names a folder descriptor first (AT_FDCWD for a plain path).
bool pathFirst(const std::string& name) {
  return name == "open" || name == "stat64" || name == "lstat64";
}

// A line of `strace -f -qq` output: "PID  name(args) = result".
bool parseCall(const std::string& line, Call* call) {
  size_t at = line.find_first_not_of("0123456789");
  at = line.find_first_not_of(' ', at);
  const size_t open = line.find('(', at);
  if (at == std::string::npos || open == std::string::npos) return false;
  call->name = line.substr(at, open - at);
  call->kind = kindOf(call->name);
  const size_t first_end = line.find_first_of(",)", open);
  call->key = call->kind + line.substr(open, first_end - open);
  const bool path_second = call->kind == "openat" || call->kind == "newfstatat" ||
                           call->kind == "readlinkat";
  if (pathFirst(call->name) && line.compare(open, 2, "(\"") == 0) {
    call->key = call->kind + "(AT_FDCWD, \"" + quoted(line, open + 1) + "\"";
  } else if (path_second && line.compare(first_end, 3, ", \"") == 0) {
    call->key += ", \"" + quoted(line, first_end + 2) + "\"";
  }
  const size_t equals = line.rfind(" = ");
  call->result =
      equals == std::string::npos ? 0 : std::strtol(line.c_str() + equals + 3, nullptr, 10);
  call->text = line;
  return true;
}

std::vector<Call> parseTrace(const std::string& trace) {
  std::vector<Call> calls;
  std::map<std::string, size_t> seen;
  for (const std::string& line : standins::splitLines(trace)) {
    Call call;
    if (!parseCall(line, &call)) continue;
    call.when = ++seen[call.name];
    calls.push_back(call);
  }
  return calls;
}

// ------------------------------------------------------------- expectations

// How the report of a run with one failed call differs from the clean one.
struct Expected {
  enum Kind {
    Unchanged,
    NoHandoff,         // the handoff line shows 0
    StatFailed,        // path line `path`: stat=-1/errno dev=0 ino=0
    StatvfsFailed,     // path line `path`: statvfs=-1/errno flags=0
    StateUnavailable,  // path line `path`: state=unavailable
    NoEcho,            // no mountinfo line
    GateAbsent,        // the gate section is "GATE_PRESENT=0" alone
    GateError,         // the first `kept` gate lines, then the error line with `code`
    Unknown,           // a call of no known role: only the report's form is checked
  } kind = Unknown;
  size_t path = 0;
  std::string code;
  size_t kept = 0;
};

Expected expect(Expected::Kind kind, size_t path = 0) {
  Expected expected;
  expected.kind = kind;
  expected.path = path;
  return expected;
}

Expected gateError(const char* code, size_t kept) {
  Expected expected = expect(Expected::GateError);
  expected.code = std::string("vendor_gate_") + code;
  expected.kept = kept;
  return expected;
}

// The role of every call from main on, by walking the clean trace in order.
class Roles {
 public:
  // Whether `call` reads the inspected process's command line.
  bool readsCommandLine(const Call& call) const {
    return call.name == "read" && call.key == "read(" + cmdline_fd_;
  }

  // What failing `call` with `error` must do to the report.
  Expected of(const Call& call, const std::string& error) {
    const bool interrupted = error == "EINTR";
    const std::string& name = call.kind;
    const std::string fd = call.key.substr(name.size() + 1);
    if (name == "close") return expect(Expected::Unchanged);
    if (name == "getcwd") return expect(Expected::Unknown);
    if (in_gate_) return gate(call, fd, error);
    if (call.key == "newfstatat(1, \"\"" || call.key == "fstat(1")
      return expect(Expected::Unchanged);
    if (name == "openat" && call.key.find("/cmdline\"") != std::string::npos) {
      cmdline_fd_ = std::to_string(call.result);
      cmdline_reads_ = 0;
      return expect(Expected::NoHandoff);
    }
    if (name == "read" && fd == cmdline_fd_) {
      // A failed read ends the words; only the first read's loses them all.
      if (++cmdline_reads_ > 1 || interrupted) return expect(Expected::Unchanged);
      return expect(Expected::NoHandoff);
    }
    if (name == "newfstatat") {
      for (size_t i = 0; i < kProbedPaths.size(); ++i) {
        if (call.key != "newfstatat(AT_FDCWD, \"" + kProbedPaths[i] + "\"") continue;
        path_ = i;
        statfs_seen_ = 0;
        return expect(Expected::StatFailed, path_);
      }
    }
    if (name == "statfs") {
      return expect(++statfs_seen_ == 1 ? Expected::StatvfsFailed : Expected::StateUnavailable,
                    path_);
    }
    if (name == "openat" && call.key == "openat(AT_FDCWD, \"/proc/self/mountinfo\"") {
      table_fd_ = std::to_string(call.result);
      table_reads_ = 0;
      echo_ = ++tables_opened_ > kProbedPaths.size();
      return expect(echo_ ? Expected::NoEcho : Expected::StateUnavailable, path_);
    }
    if (name == "read" && fd == table_fd_) {
      if (interrupted) return expect(Expected::Unchanged);
      if (!echo_) return expect(Expected::StateUnavailable, path_);
      return expect(++table_reads_ == 1 ? Expected::NoEcho : Expected::Unchanged);
    }
    if (name == "openat" && call.key == std::string("openat(AT_FDCWD, \"") + kGatePath + "\"") {
      in_gate_ = true;
      gate_fd_ = std::to_string(call.result);
      return error == "ENOENT" ? expect(Expected::GateAbsent) : gateError("open_failed", 0);
    }
    return expect(Expected::Unknown);
  }

 private:
  // A call of the gate section; `kept` counts the gate lines printed before
  // the failing step: none during openGate, the presence line during the
  // second identity check, and the identity line as well during the snapshot.
  Expected gate(const Call& call, const std::string& fd, const std::string& error) {
    const std::string& name = call.kind;
    const bool interrupted = error == "EINTR";
    const bool on_gate = fd == gate_fd_ || startsWith(fd, gate_fd_ + ",");
    const bool on_source = fd == source_fd_ || startsWith(fd, source_fd_ + ",");
    const bool stat_call = name == "fstat" || name == "newfstatat";
    if (stat_call && (fd == gate_fd_ + ", \"\"" || (name == "fstat" && fd == gate_fd_)))
      ++gate_checks_;
    const size_t kept = snapshot_ ? 2 : gate_checks_ > 1 ? 1 : 0;
    if (name == "openat") {
      snapshot_ = true;
      source_fd_ = std::to_string(call.result);
      block_ = call.key.find("\"/dev/block/") != std::string::npos;
      return gateError(block_ ? "block_identity_invalid" : "source_open_failed", 2);
    }
    if (on_gate && (stat_call || name == "fstatfs"))
      return gateError("sysfs_identity_invalid", kept);
    if (call.key == std::string("newfstatat(AT_FDCWD, \"") + kGatePath + "\"") {
      return gateError("sysfs_identity_invalid", kept);
    }
    if (on_gate && name == "lseek") return gateError("seek_failed", kept);
    if ((on_gate || on_source) && name == "read") {
      return interrupted ? expect(Expected::Unchanged) : gateError("read_failed", kept);
    }
    if (on_source && stat_call) {
      return gateError(block_ ? "block_identity_invalid" : "source_metadata_invalid", kept);
    }
    if (name == "newfstatat" && call.key.find("/ns/mnt\"") != std::string::npos) {
      return gateError("namespace_stat_failed", kept);
    }
    if (name == "readlink") return gateError("block_realpath_failed", kept);
    if (name == "statfs") return gateError("statvfs_failed", kept);
    return expect(Expected::Unknown);
  }

  std::string cmdline_fd_ = "-";
  size_t cmdline_reads_ = 0;
  size_t path_ = 0;
  size_t statfs_seen_ = 0;
  size_t tables_opened_ = 0;
  std::string table_fd_ = "-";
  size_t table_reads_ = 0;
  bool echo_ = false;
  bool in_gate_ = false;
  std::string gate_fd_ = "-";
  size_t gate_checks_ = 0;
  bool snapshot_ = false;
  bool block_ = false;
  std::string source_fd_ = "-";
};

// --------------------------------------------------------------- reports

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    result.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : " ") + part;
  return line;
}

// The path line of the clean report with some of its fields replaced.
// Fields: 0 PATH=, 1 state=, 2 stat=, 3 dev=, 4 ino=, 5 statvfs=, 6 flags=.
std::string editedPathLine(const std::string& line, const std::map<size_t, std::string>& fields) {
  std::vector<std::string> parts = words(line);
  for (const auto& [index, value] : fields) {
    if (index < parts.size()) parts[index] = value;
  }
  return joined(parts);
}

bool isGateLine(const std::string& line) { return startsWith(line, "GATE_"); }

std::vector<std::string> expectedReport(const std::vector<std::string>& clean, const Expected& e,
                                        int error_number) {
  const std::string number = std::to_string(error_number);
  std::vector<std::string> report;
  size_t gate_lines = 0;
  for (const std::string& line : clean) {
    if (startsWith(line, "OTA_HANDOFF_ARG=") && e.kind == Expected::NoHandoff) {
      report.push_back("OTA_HANDOFF_ARG=0");
    } else if (startsWith(line, "PATH=" + kProbedPaths[e.path] + " ")) {
      if (e.kind == Expected::StatFailed) {
        report.push_back(
            editedPathLine(line, {{2, "stat=-1/" + number}, {3, "dev=0"}, {4, "ino=0"}}));
      } else if (e.kind == Expected::StatvfsFailed) {
        report.push_back(editedPathLine(line, {{5, "statvfs=-1/" + number}, {6, "flags=0"}}));
      } else if (e.kind == Expected::StateUnavailable) {
        report.push_back(editedPathLine(line, {{1, "state=unavailable"}}));
      } else {
        report.push_back(line);
      }
    } else if (startsWith(line, "MOUNTINFO=") && e.kind == Expected::NoEcho) {
      continue;
    } else if (isGateLine(line) && e.kind == Expected::GateAbsent) {
      if (gate_lines++ == 0) report.push_back("GATE_PRESENT=0");
    } else if (isGateLine(line) && e.kind == Expected::GateError) {
      if (gate_lines < e.kept) report.push_back(line);
      if (gate_lines++ == e.kept)
        report.push_back("GATE_READ_ERROR=" + e.code + " errno=" + number);
    } else {
      report.push_back(line);
    }
  }
  return report;
}

// The order every report keeps: the opening and handoff lines, the four path
// lines, the echo, one of the five gate sections, the closing line.
bool wellFormed(const std::vector<std::string>& report) {
  size_t at = 0;
  auto next = [&](const std::string& prefix) {
    if (at < report.size() && startsWith(report[at], prefix)) return ++at, true;
    return false;
  };
  if (!next("PROBE=TRV52_READONLY_API19") || !next("OTA_HANDOFF_ARG=")) return false;
  for (const std::string& path : kProbedPaths) {
    if (!next("PATH=" + path + " state=")) return false;
  }
  while (next("MOUNTINFO=")) {
  }
  if (next("GATE_PRESENT=1")) {
    const bool identified = next("GATE_ID=");
    if (!(identified && next("GATE_SNAPSHOT_RO=")) && !next("GATE_READ_ERROR=vendor_gate_"))
      return false;
  } else if (!next("GATE_PRESENT=0") && !next("GATE_READ_ERROR=vendor_gate_")) {
    return false;
  }
  return next(kDone) && at == report.size();
}

// ------------------------------------------------------------------ the sweep

struct Injection {
  Call call;
  std::string error;  // errno name
  int number;         // errno value
};

// The errno names that fit a call: one each, and for reads an interruption too.
std::vector<std::pair<std::string, int>> errorsFor(const Call& call) {
  const std::string& name = call.kind;
  const bool by_descriptor = call.key.find(", \"\"") != std::string::npos;
  if (name == "read" || name == "readv" || name == "pread64") return {{"EIO", 5}, {"EINTR", 4}};
  if (name == "open" || name == "openat") return {{"EACCES", 13}, {"ENOENT", 2}};
  if (name == "fstatfs" || name == "lseek" || name == "close" || name == "fstat")
    return {{"EIO", 5}};
  if (by_descriptor) return {{"EIO", 5}};
  if (name == "getcwd") return {{"ENOMEM", 12}};
  return {{"EACCES", 13}};
}

struct Count {
  size_t runs = 0;
  size_t passed = 0;
  size_t unknown = 0;  // runs whose report's form alone was checked
};

struct Tally {
  size_t calls = 0;
  size_t runs = 0;
  size_t passed = 0;
  size_t unknown = 0;
  std::map<std::string, Count> by_name;  // strace's call names
};

std::vector<std::string> straced(const std::vector<std::string>& words,
                                 const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"strace", "-f", "-qq"};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Runs the command with one call failed; true when the report is what the failure allows.
bool injected(const std::vector<std::string>& command, const Injection& injection,
              const std::vector<std::string>& clean, Roles& roles, Tally& tally) {
  const Call& call = injection.call;
  const std::string log = "/tmp/fault_sweep.injected";
  const standins::ProcessResult run = standins::run(straced(
      {"-o", log, "-e", "trace=" + call.name, "-e",
       "inject=" + call.name + ":error=" + injection.error + ":when=" + std::to_string(call.when)},
      command));
  const Expected expected = roles.of(call, injection.error);
  const std::vector<std::string> report = standins::splitLines(run.out);
  std::string why;
  bool hit = false;
  for (const Call& traced : parseTrace(standins::readFile(log))) {
    hit = hit || (traced.text.find("(INJECTED)") != std::string::npos && traced.key == call.key &&
                  traced.when == call.when);
  }
  if (!hit) {
    why = "the injection missed the call";
  } else if (run.status != 0 || !run.err.empty()) {
    why = "status " + std::to_string(run.status) + ", stderr: " + run.err;
  } else if (!wellFormed(report)) {
    why = "the report is out of order";
  } else if (expected.kind == Expected::Unknown) {
    ++tally.unknown;
    ++tally.by_name[call.name].unknown;
  } else if (report != expectedReport(clean, expected, injection.number)) {
    why = "the report is not the expected one";
  }
  if (why.empty()) return true;
  std::printf("FAILED: %s:%s when=%zu (%s): %s\n", call.name.c_str(), injection.error.c_str(),
              call.when, call.text.c_str(), why.c_str());
  for (const std::string& line : report) std::printf("  got: %s\n", line.c_str());
  if (expected.kind != Expected::Unknown) {
    for (const std::string& line : expectedReport(clean, expected, injection.number))
      std::printf("  expected: %s\n", line.c_str());
  }
  return false;
}

// A failed getuid (getuid32 on 32-bit ARM): the run is refused, status 64 and no output.
bool refusedWithoutUid(const std::vector<std::string>& command, const Call& getuid) {
  const std::string& name = getuid.name;
  const standins::ProcessResult run = standins::run(
      straced({"-o", "/dev/null", "-e", "trace=" + name, "-e",
               "inject=" + name + ":error=EPERM:when=" + std::to_string(getuid.when)},
              command));
  const bool refused = run.status == 64 && run.out.empty() && run.err.empty();
  if (!refused)
    std::printf("FAILED: %s:EPERM: status %d, output: %s\n", name.c_str(), run.status,
                run.out.c_str());
  return refused;
}

// A traced run of the command with nothing failed: its report, and the calls
// from main on (getuid first). False, said why, when the run is not clean.
bool cleanRun(const std::vector<std::string>& command, const std::string& log,
              std::vector<std::string>* report, std::vector<Call>* calls) {
  const standins::ProcessResult run =
      standins::run(straced({"-o", log, "-e", std::string("trace=") + kTraced}, command));
  *report = standins::splitLines(run.out);
  if (run.status != 0 || !wellFormed(*report)) {
    std::printf("FAILED: the clean run: status %d\n%s%s", run.status, run.out.c_str(),
                run.err.c_str());
    return false;
  }
  const std::vector<Call> all = parseTrace(standins::readFile(log));
  size_t main_starts = 0;
  while (main_starts < all.size() && all[main_starts].kind != "getuid") ++main_starts;
  if (main_starts == all.size()) {
    std::printf("FAILED: no getuid in the clean trace\n");
    return false;
  }
  calls->assign(all.begin() + static_cast<long>(main_starts), all.end());
  return true;
}

using Chosen = bool (*)(const Roles& roles, const Call& call);

// Fails every call after getuid that `chosen` picks, once for each error
// that fits it, and checks each report against the clean one.
bool sweep(const std::vector<std::string>& command, const std::vector<std::string>& clean,
           const std::vector<Call>& calls, Chosen chosen, Tally& tally) {
  bool all_passed = true;
  Roles roles;
  std::set<long> opened;  // descriptors the command opened and has not closed
  for (size_t i = 1; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.name == "open" || call.name == "openat") opened.insert(call.result);
    // A close of a descriptor that no traced open made is the sanitizer
    // runtime's (its pipes), not the command's.
    const bool foreign_close =
        call.name == "close" && opened.erase(std::strtol(call.key.c_str() + 6, nullptr, 10)) == 0;
    if (!foreign_close && chosen(roles, call)) {
      ++tally.calls;
      for (const auto& [error, number] : errorsFor(call)) {
        ++tally.runs;
        ++tally.by_name[call.name].runs;
        Roles before = roles;
        const bool passed = injected(command, {call, error, number}, clean, before, tally);
        tally.passed += passed ? 1 : 0;
        tally.by_name[call.name].passed += passed ? 1 : 0;
        all_passed = all_passed && passed;
      }
    }
    roles.of(call, "");  // moves the walk on past this call
  }
  return all_passed;
}

// A command line whose last word, "--ota-handoff", ends at the end of the
// file without a NUL still holds the word, also when the read after it fails;
// each of its reads is failed (and interrupted) in turn.
bool lastWordWithoutNul(std::vector<std::string> command, Tally& tally) {
  const standins::StandIn inspected("--ota-handoff");
  command.back() = std::to_string(inspected.pid());
  std::vector<std::string> clean;
  std::vector<Call> calls;
  if (!cleanRun(command, "/tmp/fault_sweep.no-nul", &clean, &calls)) return false;
  if (clean[1] != "OTA_HANDOFF_ARG=1") {
    std::printf("FAILED: a last word without a NUL: %s\n", clean[1].c_str());
    return false;
  }
  const size_t before = tally.calls;
  const bool passed = sweep(command, clean, calls,
                            [](const Roles& roles, const Call& call) {
                              return roles.readsCommandLine(call);
                            },
                            tally);
  if (tally.calls - before < 2) {
    std::printf("FAILED: the command line was read %zu times, not at least twice\n",
                tally.calls - before);
    return false;
  }
  return passed;
}

// One line per call name: the injections made, and whether every report
// was the one the failed call allows.
void printCounts(const Tally& tally) {
  for (const auto& [name, count] : tally.by_name) {
    std::string outcome = "every report the expected one";
    if (count.unknown > 0)
      outcome = "every report well formed (" + std::to_string(count.unknown) +
                " with the form checked only)";
    if (count.passed != count.runs)
      outcome = std::to_string(count.runs - count.passed) + " reports NOT the expected one";
    std::printf("  %-12s %4zu injections: %s\n", name.c_str(), count.runs, outcome.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fault_sweep PROBE... PID (as readonly_device's emulator)\n");
    return 2;
  }
  const std::vector<std::string> command(argv + 1, argv + argc);
  std::vector<std::string> clean;
  std::vector<Call> calls;
  if (!cleanRun(command, "/tmp/fault_sweep.clean", &clean, &calls) || clean.back() != kDone)
    return 1;

  Tally tally;
  bool all_passed = refusedWithoutUid(command, calls[0]);
  all_passed = sweep(command, clean, calls, [](const Roles&, const Call&) { return true; }, tally) &&
               all_passed;
  const size_t swept = tally.runs;
  all_passed = lastWordWithoutNul(command, tally) && all_passed;
  std::printf(
      "fault sweep: %zu calls of the command failed one at a time, %zu of %zu runs passed"
      " (%zu with the form checked only; %zu on a command line without a final NUL),"
      " failed getuid refused: %s\n",
      tally.calls, tally.passed, tally.runs, tally.unknown, tally.runs - swept,
      all_passed ? "yes" : "see above");
  printCounts(tally);
  return all_passed && tally.passed == tally.runs ? 0 : 1;
}
