// Hostile input on the simulated device. Runs inside the device in place of
// the command's emulator (readonly_device --emulator hostile_input), started
// as
//   hostile_input [EMULATOR...] PROBE PID
// in the command's own mount namespace. Each case runs in a child with a
// private copy of that namespace: it takes a clean report, makes the device
// hostile (an oversized gate node, mount tables beyond the reader's bound,
// mount points of some 4000 bytes, escaped and raw control characters in
// mount points, a command line of megabytes), runs the command again and
// compares the report with what the clean one becomes under the command's
// contract. Everything made in init's namespace is taken away again.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "standins.h"

namespace {

using Lines = std::vector<std::string>;

constexpr char kDone[] = "DONE=TRV52_READONLY_API19";
constexpr size_t kTableLimit = 2097152;  // the gate reader's bound on a mount table
const std::string kAlias = std::string(standins::kLoopbackDir) + "/ifalias";

// The command line: everything before the inspected process's ID, then the ID.
struct Command {
  std::vector<std::string> words;
  std::string pid;
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The report of one run; throws when the run broke the command's promise.
Lines report(const Command& command, const std::string& pid = "") {
  std::vector<std::string> argv = command.words;
  argv.push_back(pid.empty() ? command.pid : pid);
  standins::RunOptions options;
  options.timeout_seconds = 60;
  const standins::ProcessResult run = standins::run(argv, options);
  const Lines lines = standins::splitLines(run.out);
  if (run.timed_out) throw std::runtime_error("the command hung");
  if (run.status != 0 || !run.err.empty() || lines.empty() || lines.back() != kDone) {
    throw std::runtime_error("status " + std::to_string(run.status) + ", stderr '" + run.err +
                             "', last line '" + (lines.empty() ? "" : lines.back()) + "'");
  }
  return lines;
}

// An expected line may end in "errno=*": the error number has no meaning there.
bool sameLine(const std::string& expected, const std::string& got) {
  const std::string any = "errno=*";
  if (expected.size() < any.size() ||
      expected.compare(expected.size() - any.size(), any.size(), any))
    return expected == got;
  const size_t prefix = expected.size() - 1;
  return got.compare(0, prefix, expected, 0, prefix) == 0 && got.size() > prefix &&
         got.find_first_not_of("-0123456789", prefix) == std::string::npos;
}

std::string compared(const Lines& expected, const Lines& got) {
  bool same = expected.size() == got.size();
  for (size_t i = 0; same && i < got.size(); ++i) same = sameLine(expected[i], got[i]);
  if (same) return "";
  std::string text = "the report differs\n";
  for (const std::string& line : got) text += "  got:      " + line + "\n";
  for (const std::string& line : expected) text += "  expected: " + line + "\n";
  return text;
}

// ---------------------------------------------- the clean report, changed

Lines withGate(const Lines& clean, const Lines& gate) {
  Lines result;
  for (const std::string& line : clean) {
    if (line == kDone) result.insert(result.end(), gate.begin(), gate.end());
    if (!startsWith(line, "GATE_")) result.push_back(line);
  }
  return result;
}

// The gate lines of the clean report up to the snapshot, then the error line.
Lines snapshotFailed(const Lines& clean, const std::string& code) {
  Lines gate;
  for (const std::string& line : clean) {
    if (startsWith(line, "GATE_PRESENT=") || startsWith(line, "GATE_ID=")) gate.push_back(line);
  }
  gate.push_back("GATE_READ_ERROR=vendor_gate_" + code + " errno=*");
  return withGate(clean, gate);
}

Lines withHandoff(Lines lines, int handoff) {
  for (std::string& line : lines) {
    if (startsWith(line, "OTA_HANDOFF_ARG=")) line = "OTA_HANDOFF_ARG=" + std::to_string(handoff);
  }
  return lines;
}

// ------------------------------------------------------------------ set-ups

void check(bool okay, const std::string& step) {
  if (!okay) throw std::runtime_error(step + " failed");
}

// Runs `body` in a child that has entered init's (process 1's) mount namespace.
void inInitNamespace(const std::function<void()>& body) {
  const standins::ChildReport child = standins::inChild(
      [&](std::string&) {
        const int ns = open("/proc/1/ns/mnt", O_RDONLY | O_CLOEXEC);
        check(ns >= 0 && setns(ns, CLONE_NEWNS) == 0, "entering init's mount namespace");
        close(ns);
        body();
        return 0;
      },
      false);
  if (child.status != 0) throw std::runtime_error("in init's namespace: " + child.text);
}

// A directory path below `top` of about `length` bytes, made of long names.
std::string longPath(const std::string& top, size_t length) {
  std::string path = top;
  while (path.size() + 201 < length) path += "/" + std::string(200, 'd');
  path += "/" + std::string(length - path.size() - 1, 'e');
  return path;
}

// A tmpfs at `top` holding `count` tmpfs mounts whose mount points are some
// `length` bytes long; left mounted (the caller detaches `top`).
void mountLongPoints(const std::string& top, size_t count, size_t length) {
  standins::makeDirs(top);
  check(mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755") == 0, "mount " + top);
  const std::string base = longPath(top, length - 6);
  for (size_t i = 0; i < count; ++i) {
    const std::string point = base + "/" + std::to_string(100000 + i).substr(1);
    standins::makeDirs(point);
    check(mount("tmpfs", point.c_str(), "tmpfs", 0, "size=4k") == 0, "mount a long mount point");
  }
}

size_t fileSize(const std::string& path) { return standins::readFile(path).size(); }

// The newest mount's line of /proc/self/mountinfo: the last one.
std::string newestMountinfoLine() {
  const Lines lines = standins::splitLines(standins::readFile("/proc/self/mountinfo"));
  check(!lines.empty(), "reading /proc/self/mountinfo");
  return lines.back();
}

// Sets the loopback's alias, which its attribute shows followed by a newline.
void setAlias(const std::string& alias) {
  const int fd = open(kAlias.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && write(fd, alias.data(), alias.size()) == static_cast<ssize_t>(alias.size());
  if (fd >= 0) close(fd);
  check(written, "setting the loopback's alias");
}

// ---------------------------------------------------------------- the cases

// The gate node shows the loopback's alias attribute holding `alias` and a newline.
std::string gateHolding(const Command& command, const std::string& alias, const Lines& gate) {
  const Lines clean = report(command);
  standins::Mount bound = standins::bindMount(kAlias, standins::kGatePath, false);
  setAlias(alias);
  struct stat node = {};
  check(stat(kAlias.c_str(), &node) == 0, "stat the alias attribute");
  Lines expected_gate;
  for (std::string line : gate) {
    const std::string id = "GATE_ID=" + std::to_string(node.st_dev) + ":" +
                           std::to_string(node.st_ino) + ":" + std::to_string(node.st_mode & 07777);
    if (startsWith(line, "GATE_ID=")) line = id + line.substr(8);
    if (line == "GATE_SNAPSHOT_RO") {
      for (const std::string& old : clean) {
        if (startsWith(old, "GATE_SNAPSHOT_RO=")) line = old;
      }
    }
    expected_gate.push_back(line);
  }
  const Lines got = report(command);
  setAlias("\n");
  return compared(withGate(clean, expected_gate), got);
}

std::string gateOf33Bytes(const Command& command) {
  return gateHolding(command, std::string(32, '7'),
                     {"GATE_READ_ERROR=vendor_gate_read_limit errno=*"});
}

std::string gateOf32Bytes(const Command& command) {
  return gateHolding(command, std::string(31, '7'),
                     {"GATE_READ_ERROR=vendor_gate_value_invalid errno=*"});
}

std::string gateAtTheLargestNumber(const Command& command) {
  return gateHolding(command, "18446744073709551615",
                     {"GATE_PRESENT=1", "GATE_ID= value=18446744073709551615", "GATE_SNAPSHOT_RO"});
}

std::string gateBeyondTheLargestNumber(const Command& command) {
  return gateHolding(command, "18446744073709551616",
                     {"GATE_READ_ERROR=vendor_gate_value_invalid errno=*"});
}

// Init's mount table beyond the bound, in lines of 4000 bytes; the command's own is untouched.
std::string initTableBeyondTheLimit(const Command& command) {
  const Lines clean = report(command);
  const std::string top = "/tmp/hostile-init-table";
  inInitNamespace([&] { mountLongPoints(top, 560, 4000); });
  const size_t size = fileSize("/proc/1/mountinfo");
  if (size <= kTableLimit) return "init's table is only " + std::to_string(size) + " bytes";
  Lines got;
  try {
    got = report(command);
  } catch (...) {
    inInitNamespace([&] { umount2(top.c_str(), MNT_DETACH); });
    throw;
  }
  inInitNamespace([&] { check(umount2(top.c_str(), MNT_DETACH) == 0, "detach " + top); });
  rmdir(top.c_str());
  return compared(snapshotFailed(clean, "read_limit"), got);
}

// The command's own table beyond the bound: the classifier and the echo
// still read it whole; the gate reader refuses it.
std::string ownTableBeyondTheLimit(const Command& command) {
  const Lines clean = report(command);
  const std::string top = "/tmp/hostile-own-table";
  mountLongPoints(top, 560, 4000);
  if (fileSize("/proc/self/mountinfo") <= kTableLimit) return "the own table is too small";
  return compared(snapshotFailed(clean, "read_limit"), report(command));
}

// Mount points of some 4000 bytes in both views, within the bound: nothing changes.
std::string longMountPoints(const Command& command) {
  const Lines clean = report(command);
  const std::string top = "/tmp/hostile-long";
  inInitNamespace([&] { mountLongPoints(top, 8, 4090); });
  mountLongPoints(top + "-own", 8, 4090);
  const Lines got = report(command);
  inInitNamespace([&] { check(umount2(top.c_str(), MNT_DETACH) == 0, "detach " + top); });
  rmdir(top.c_str());
  return compared(clean, got);
}

// The device's root is read-only, as a phone's is after boot. A mount point
// on it is made as init makes them before that: writable for a moment (the
// superblock for every namespace, this copy's mount alone), read-only again
// on destruction. The clean report is taken inside, to match.
class WritableRoot {
 public:
  WritableRoot() { check(mount(nullptr, "/", nullptr, MS_REMOUNT, nullptr) == 0, "remount / rw"); }
  ~WritableRoot() { mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY, nullptr); }
  WritableRoot(const WritableRoot&) = delete;
  WritableRoot& operator=(const WritableRoot&) = delete;
};

// A tmpfs at a directory of "/" named `name`, made and removed around the run.
std::string mountedAt(
    const Command& command, const std::string& name,
    const std::function<Lines(const Lines& clean, const std::string& line)>& expect) {
  const WritableRoot writable;
  const Lines clean = report(command);
  const std::string point = "/" + name;
  check(mkdir(point.c_str(), 0755) == 0, "mkdir " + point);
  std::string result;
  try {
    standins::Mount mounted = standins::mountTmpfs(point);
    result = compared(expect(clean, newestMountinfoLine()), report(command));
  } catch (...) {
    rmdir(point.c_str());
    throw;
  }
  rmdir(point.c_str());
  return result;
}

// The kernel writes a blank, a tab, a newline and a backslash as octal
// escapes: such a mount point matches no probed path and no echoed one.
std::string escapedMountPoints(const Command& command) {
  for (const char* name : {"system x", "system\tx", "system\nx", "system\\x", "system\\040"}) {
    const std::string why =
        mountedAt(command, name, [](const Lines& clean, const std::string&) { return clean; });
    if (!why.empty()) return std::string("mount point /") + name + ": " + why;
  }
  return "";
}

// A carriage return, vertical tab or form feed is written raw, inside its
// word: "/system\rro" is a mount point of its own, not a second /system
// mount with the options "ro". Such a mount point changes nothing.
std::string rawBytesInMountPoints(const Command& command) {
  for (const char* name : {"system\rro", "system\vro", "system\fro", "system\r"}) {
    const std::string why =
        mountedAt(command, name, [](const Lines& clean, const std::string&) { return clean; });
    if (!why.empty()) return std::string("mount point /") + name + ": " + why;
  }
  return "";
}

// Command lines of 4 MiB in 4096 words.
std::string hugeCommandLines(const Command& command) {
  const Lines clean = report(command);
  struct Case {
    const char* what;
    std::vector<std::string> extra;  // words after the filler
    int handoff;
  };
  const Case cases[] = {
      {"the word last", {"--ota-handoff"}, 1},
      {"near misses only", {"--ota-handoff=1", "--OTA-HANDOFF", "--ota-handof", "-ota-handoff"}, 0},
      {"the word inside a 3 MiB word", {std::string(3 << 20, 'x') + "--ota-handoff"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words(4096, std::string(1023, 'w'));
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    const standins::StandIn inspected(standins::nulJoined(words));
    const std::string why =
        compared(withHandoff(clean, c.handoff), report(command, std::to_string(inspected.pid())));
    if (!why.empty()) return std::string(c.what) + ": " + why;
  }
  return "";
}

struct Case {
  const char* name;
  std::string (*run)(const Command&);
};

const Case kCases[] = {
    {"gate node of 33 bytes", gateOf33Bytes},
    {"gate node of 32 bytes", gateOf32Bytes},
    {"gate node at 2^64-1", gateAtTheLargestNumber},
    {"gate node at 2^64", gateBeyondTheLargestNumber},
    {"init's mount table beyond 2 MiB", initTableBeyondTheLimit},
    {"own mount table beyond 2 MiB", ownTableBeyondTheLimit},
    {"mount points of 4 KiB", longMountPoints},
    {"escaped mount points", escapedMountPoints},
    {"raw control bytes in mount points", rawBytesInMountPoints},
    {"command lines of 4 MiB", hugeCommandLines},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: hostile_input [EMULATOR...] PROBE PID (as readonly_device's emulator)\n");
    return 2;
  }
  const Command command{std::vector<std::string>(argv + 1, argv + argc - 1), argv[argc - 1]};
  size_t passed = 0;
  for (const Case& c : kCases) {
    const standins::ChildReport child = standins::inChild([&](std::string& text) {
      text = c.run(command);
      return text.empty() ? 0 : 1;
    });
    if (child.status == 0) {
      ++passed;
      std::printf("ok: %s\n", c.name);
    } else {
      std::printf("FAILED: %s: %s\n", c.name, child.text.c_str());
    }
  }
  const size_t total = sizeof kCases / sizeof kCases[0];
  std::printf("hostile input: %zu of %zu cases passed\n", passed, total);
  return passed == total ? 0 : 1;
}
