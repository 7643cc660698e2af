// The built command as a process: which invocations it refuses, how it reads
// the inspected command line, and the exact sequence of its report lines over
// real and chosen mount tables, also when a read of its mount table fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "failure.h"
#include "other_user.h"
#include "standins.h"

namespace {

// The words that start a program built here: the build's emulator, unless
// READONLY_PROBE_EMULATOR says otherwise (empty: none, as when a cross build's
// suites run on the target's own kernel).
std::string emulatorWords() {
  const char* words = std::getenv("READONLY_PROBE_EMULATOR");
  return words != nullptr ? words : READONLY_PROBE_EMULATOR;
}

// The command: the build's own, unless READONLY_PROBE_BIN names another
// build of it (such as the one linked against Bionic), started with
// READONLY_PROBE_EMULATOR's words as the device scenarios start it.
std::string probeProgram() {
  const char* program = std::getenv("READONLY_PROBE_BIN");
  return program != nullptr ? program : READONLY_PROBE_BIN;
}

const std::string kEmulator = emulatorWords();
const std::string kProbe = probeProgram();
const std::string kOpening = "PROBE=TRV52_READONLY_API19";
const std::string kClosing = "DONE=TRV52_READONLY_API19";
const char* const kProbedPaths[] = {"/", "/system", "/system/bin", "/proc/1/root/system"};

std::vector<std::string> probeArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kProbe};
  argv.insert(argv.end(), args.begin(), args.end());
  return standins::withEmulator(kEmulator, argv);
}

standins::ProcessResult probe(const std::vector<std::string>& args,
                             const standins::RunOptions& options = {}) {
  return standins::run(probeArgv(args), options);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream input(text);
  std::string line;
  while (std::getline(input, line)) lines.push_back(line);
  return lines;
}

// A process ID that no process of the sandbox holds.
std::string absentPid() {
  for (int pid = 4321;; ++pid) {
    struct stat status;
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &status) != 0) return std::to_string(pid);
  }
}

// The path line the command must print for `path` as this process sees it.
std::string pathLine(const std::string& path, const std::string& state) {
  struct stat st = {};
  struct statvfs fs = {};
  errno = 0;
  const int sr = stat(path.c_str(), &st);
  const int se = errno;
  if (sr != 0) st = {};
  errno = 0;
  const int fr = statvfs(path.c_str(), &fs);
  const int fe = errno;
  if (fr != 0) fs = {};
  char line[512];
  std::snprintf(
      line, sizeof line, "PATH=%s state=%s stat=%d/%d dev=%llu ino=%llu statvfs=%d/%d flags=%lu",
      path.c_str(), state.c_str(), sr, se, static_cast<unsigned long long>(st.st_dev),
      static_cast<unsigned long long>(st.st_ino), fr, fe, static_cast<unsigned long>(fs.f_flag));
  return line;
}

// The whole report expected for an inspected process without the handoff word.
std::vector<std::string> report(const std::vector<std::string>& pathLines,
                                const std::vector<std::string>& echoed) {
  std::vector<std::string> lines = {kOpening, "OTA_HANDOFF_ARG=0"};
  lines.insert(lines.end(), pathLines.begin(), pathLines.end());
  for (const std::string& line : echoed) lines.push_back("MOUNTINFO=" + line);
  lines.push_back("GATE_PRESENT=0");
  lines.push_back(kClosing);
  return lines;
}

void expectReport(const standins::ProcessResult& result, const std::vector<std::string>& expected) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(linesOf(result.out), expected) << result.out;
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
}

// Runs the command with `table` in place of its own mount table: the table is
// bound over /proc/PID/mountinfo of the child in its own mount namespace.
standins::ProcessResult probeWithTable(const std::string& table,
                                      const std::vector<std::string>& args) {
  standins::TempDir dir;
  const std::string file = dir.path() + "/mountinfo";
  standins::writeFile(file, table);
  standins::RunOptions options;
  options.own_mount_namespace = true;
  options.prepare = [file] {
    const std::string own = "/proc/" + std::to_string(getpid()) + "/mountinfo";
    if (mount(file.c_str(), own.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      standins::fail("bind a table over " + own);
    }
  };
  return standins::run(probeArgv(args), options);
}

// ------------------------------------------------------------- invocation

TEST(ProbeCommand, RefusedInvocationsPrintNothing) {
  standins::StandIn inspected(standins::nulJoined({"app_process", "--ota-handoff"}));
  const std::string pid = std::to_string(inspected.pid());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool asRoot;
  };
  const Case cases[] = {
      {"no argument", {}, true},
      {"two arguments", {pid, pid}, true},
      {"three arguments", {pid, "--ota-handoff", pid}, true},
      {"real user ID not 0", {pid}, false},
      {"1", {"1"}, true},
      {"0", {"0"}, true},
      {"-3", {"-3"}, true},
      {"abc", {"abc"}, true},
      {"empty argument", {""}, true},
      {"blanks only", {"   "}, true},
      {"hexadecimal", {"0x10"}, true},
      {"1.9", {"1.9"}, true},
      {"minus before the ID", {"-" + pid}, true},
      // Numbers beyond int's range, whatever the width of long.
      {"INT_MAX + 1", {"2147483648"}, true},
      {"2^32 + 1", {"4294967297"}, true},
      {"2^32 + 1 after blanks, with trailing text", {"  4294967297abc"}, true},
      {"INT_MIN - 1", {"-2147483649"}, true},
      {"-(2^32 - 1)", {"-4294967295"}, true},
      {"beyond 64 bits", {"99999999999999999999"}, true},
      {"beyond 64 bits, negative", {"-99999999999999999999"}, true},
  };
  // The build's folders may be closed to other users: they run copies.
  const OtherUserLaunch otherUser(probeArgv({}));
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.asRoot ? probeArgv({}) : otherUser.words();
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const standins::RunOptions options = c.asRoot ? standins::RunOptions{}
                                                  : otherUser.options(1000, 1000);
    const standins::ProcessResult result = standins::run(argv, options);
    EXPECT_EQ(result.status, 64) << c.name;
    EXPECT_EQ(result.signal, 0) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

TEST(ProbeCommand, IdIsTheNumberAtTheStartOfTheArgument) {
  standins::StandIn inspected(standins::nulJoined({"app_process", "--ota-handoff"}));
  const std::string pid = std::to_string(inspected.pid());
  for (const std::string& arg : {pid, "  " + pid, "\t\n " + pid, pid + "abc", "0" + pid,
                                 "+" + pid, pid + " 7", std::string(30, '0') + pid}) {
    const standins::ProcessResult result = probe({arg});
    EXPECT_EQ(result.status, 0) << '"' << arg << '"';
    EXPECT_EQ(result.err, "") << '"' << arg << '"';
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_GE(lines.size(), 2u) << '"' << arg << '"';
    EXPECT_EQ(lines[0], kOpening);
    EXPECT_EQ(lines[1], "OTA_HANDOFF_ARG=1") << '"' << arg << '"';
    EXPECT_EQ(lines.back(), kClosing);
  }
}

// A report that goes nowhere is no success: standard output on a full
// device, or a pipe whose reader has gone. There the command is ended by
// SIGPIPE, or, where its caller ignores that signal, fails the write; but
// Android 4.4's linker puts its crash handler on SIGPIPE whatever the
// caller set, and that handler ends the command by the signal all the same.
TEST(ProbeCommand, ReportThatCannotBeWrittenIsNoSuccess) {
  const auto fullDevice = [] {
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, 1) < 0) standins::fail("/dev/full as standard output");
  };
  const auto readerGone = [](void (*onSigpipe)(int)) {
    return [onSigpipe] {
      int ends[2];
      if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) standins::fail("a pipe as standard output");
      close(ends[0]);
      close(ends[1]);
      signal(SIGPIPE, onSigpipe);
    };
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool may_end_by_sigpipe;
    bool may_fail_the_write;
  } cases[] = {
      {"a full device", fullDevice, false, true},
      {"a reader that has gone, SIGPIPE ignored", readerGone(SIG_IGN), true, true},
      {"a reader that has gone", readerGone(SIG_DFL), true, false},
  };
  const std::string pid = absentPid();
  for (const auto& c : cases) {
    standins::RunOptions options;
    options.prepare = c.prepare;
    const standins::ProcessResult result = probe({pid}, options);
    const bool failedTheWrite = result.status == 74 && result.signal == 0;
    const bool endedBySigpipe = result.status == -1 && result.signal == SIGPIPE;
    EXPECT_TRUE((c.may_fail_the_write && failedTheWrite) || (c.may_end_by_sigpipe && endedBySigpipe))
        << c.name << ": status " << result.status << ", signal " << result.signal;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

// On a phone the report often takes several writes: adb's shell gives the
// command a terminal, where standard output is line-buffered. A write that
// failed is no success even when the later ones succeed: a report longer
// than one buffer (a hundred mounts stacked on /system), whose first write
// fails with ENOSPC. Standard output is a file, and only the writes to it
// are failed: a sanitizer runtime makes writes of its own.
TEST(ProbeCommand, ReportWithOneFailedWriteIsNoSuccess) {
  if (!kEmulator.empty()) GTEST_SKIP() << "strace cannot follow the command under " << kEmulator;
  standins::TempDir dir;
  const std::string log = dir.path() + "/trace";
  const std::string out = dir.path() + "/report";
  standins::RunOptions options;
  options.own_mount_namespace = true;
  options.prepare = [out] {
    for (int i = 0; i < 100; ++i)
      if (mount("tmpfs", "/system", "tmpfs", 0, "mode=0755") != 0) standins::fail("mount /system");
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) standins::fail("the report's file as standard output");
  };
  const standins::ProcessResult result = standins::run(
      {"strace", "-f", "-qq", "-o", log, "-P", out, "-e", "trace=write", "-e",
       "inject=write:error=ENOSPC:when=1", kProbe, absentPid()},
      options);
  EXPECT_EQ(result.status, 74) << result.err;
  EXPECT_EQ(result.signal, 0);
  const std::vector<std::string> writes = linesOf(standins::readFile(log));
  ASSERT_GE(writes.size(), 2u) << "the report fits in one write";
  EXPECT_NE(writes.front().find("ENOSPC"), std::string::npos) << writes.front();
  EXPECT_EQ(writes.back().find("ENOSPC"), std::string::npos) << writes.back();
}

// --------------------------------------------------------------- handoff

TEST(ProbeCommand, HandoffWordInTheInspectedCommandLine) {
  using standins::nulJoined;
  struct Case {
    const char* name;
    std::string cmdline;
    int expected;
  };
  const Case cases[] = {
      {"second word", nulJoined({"/system/bin/app_process", "--ota-handoff"}), 1},
      {"first word", nulJoined({"--ota-handoff", "/data/update.zip"}), 1},
      {"among empty words", nulJoined({"app", "", "--ota-handoff", "", "x"}), 1},
      {"last word without a trailing NUL", "--ota-handoff", 1},
      {"prefix with =", nulJoined({"app", "--ota-handoff=1"}), 0},
      {"prefix with = and no trailing NUL", "--ota-handoff=1", 0},
      {"another letter case", nulJoined({"app", "--OTA-HANDOFF"}), 0},
      {"one letter in another case", nulJoined({"app", "--ota-Handoff"}), 0},
      {"one letter short", nulJoined({"app", "--ota-handof"}), 0},
      {"one dash short", nulJoined({"app", "-ota-handoff"}), 0},
      {"trailing blank", nulJoined({"app", "--ota-handoff "}), 0},
      {"joined to the word before", nulJoined({"app--ota-handoff"}), 0},
      {"no such word", nulJoined({"app", "--ota", "handoff"}), 0},
  };
  for (const Case& c : cases) {
    standins::StandIn inspected(c.cmdline);
    const standins::ProcessResult result = probe({std::to_string(inspected.pid())});
    EXPECT_EQ(result.status, 0) << c.name;
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_GE(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[1], "OTA_HANDOFF_ARG=" + std::to_string(c.expected)) << c.name;
    EXPECT_EQ(lines.back(), kClosing) << c.name;
  }
}

TEST(ProbeCommand, ProcessThatDoesNotExist) {
  // The largest ID an int holds is served like any other.
  for (const std::string& arg :
       {absentPid(), std::string("2147483647"), std::string("+2147483647x")}) {
    const standins::ProcessResult result = probe({arg});
    EXPECT_EQ(result.status, 0) << arg;
    EXPECT_EQ(result.err, "") << arg;
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_GE(lines.size(), 8u) << result.out;
    EXPECT_EQ(lines[0], kOpening);
    EXPECT_EQ(lines[1], "OTA_HANDOFF_ARG=0");
    EXPECT_EQ(lines.back(), kClosing);
  }
}

// ------------------------------------------------------------ report lines

// The mount point of a mountinfo line: its fifth word, the words parted by
// single spaces as the kernel writes them.
std::string mountPointOf(const std::string& line) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    start = line.find(' ', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return line.substr(start, line.find(' ', start) - start);
}

// The lines of this process's mount table whose mount point is one of the
// echoed ones, in table order.
std::vector<std::string> echoedOfOwnTable() {
  std::vector<std::string> echoed;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    const std::string point = mountPointOf(line);
    if (point == "/" || point == "/system" || point == "/system/bin") echoed.push_back(line);
  }
  return echoed;
}

TEST(ProbeCommand, ReportOverRealMounts) {
  // /system: a writable tmpfs with a read-only one stacked on it; /system/bin a
  // writable tmpfs; mount points that must not be echoed next to them.
  std::vector<standins::Mount> mounts;
  mounts.push_back(standins::mountTmpfs("/system"));
  mounts.push_back(standins::mountTmpfs("/system"));
  for (const char* dir : {"/system/bin", "/system/sp ace"}) standins::makeDirs(dir);
  mounts.push_back(standins::mountTmpfs("/system/bin"));
  standins::makeDirs("/system/bin/xbin");
  mounts.push_back(standins::mountTmpfs("/system/bin/xbin"));
  mounts.push_back(standins::mountTmpfs("/system/sp ace"));
  standins::remountSuperblock("/system", true);
  // Binds whose roots the kernel prints with raw bytes that are not breaks
  // between words: read as blanks, they would make /system and /system/bin
  // their mount points.
  for (const char* root : {"/tmp/X\r/system", "/tmp/Y\v/system/bin", "/tmp/Z\f/system"}) {
    standins::makeDirs(root);
    const std::string target = std::string("/tmp/bind-") + root[5];
    standins::makeDirs(target);
    mounts.push_back(standins::bindMount(root, target, false));
  }

  const std::vector<std::string> echoed = echoedOfOwnTable();
  std::map<std::string, int> perMountPoint;
  for (const std::string& line : echoed) ++perMountPoint[mountPointOf(line)];
  ASSERT_EQ(perMountPoint,
            (std::map<std::string, int>{{"/", 1}, {"/system", 2}, {"/system/bin", 1}}));

  const standins::ProcessResult result = probe({absentPid()});
  expectReport(result,
               report({pathLine("/", "rw"), pathLine("/system", "mixed"),
                       pathLine("/system/bin", "rw"), pathLine("/proc/1/root/system", "mixed")},
                      echoed));
}

TEST(ProbeCommand, EchoSelectsWholeMountPointFieldsOnly) {
  const std::string table =
      "1 0 8:1 / / ro,relatime shared:1 - ext4 /dev/root ro,seclabel\n"
      "2 1 8:1 / / rw,relatime - ext4 /dev/root rw\n"
      "3 1 8:2 / /system/ ro - ext4 /dev/block/a ro\n"
      "4 1 8:2 / /system ro,relatime shared:2 master:7 - ext4 /dev/block/mmcblk0p3 "
      "ro,seclabel,data=ordered\n"
      "5 4 8:3 / /system/bin/ ro - ext4 /dev/block/b ro\n"
      "6 4 0:5 /system/bin /data rw - tmpfs tmpfs rw\n"
      "7 1 0:6 / /systemx rw - tmpfs tmpfs rw\n"
      "8 1 0:7 / /system\\040bin rw - tmpfs tmpfs rw\n"
      "9 4 0:8 / /System/bin rw - tmpfs tmpfs rw\n"
      "10\t4  0:9\t/ /system/bin\t rw  - tmpfs tmpfs rw\n"
      "11 2 3 /system\n"
      "a b c d /system/bin\n"
      "12 4 0:10 / /system/bin/xbin rw - tmpfs tmpfs rw\n"
      "\n"
      "13 1 0:11 / /system ro - ext4 /dev/block/c ro";
  const std::vector<std::string> echoed = {
      "1 0 8:1 / / ro,relatime shared:1 - ext4 /dev/root ro,seclabel",
      "2 1 8:1 / / rw,relatime - ext4 /dev/root rw",
      "4 1 8:2 / /system ro,relatime shared:2 master:7 - ext4 /dev/block/mmcblk0p3 "
      "ro,seclabel,data=ordered",
      "10\t4  0:9\t/ /system/bin\t rw  - tmpfs tmpfs rw",
      "a b c d /system/bin",
      "13 1 0:11 / /system ro - ext4 /dev/block/c ro",
  };
  // The malformed lines leave the classifier without an answer for every path.
  std::vector<std::string> paths;
  for (const char* path : kProbedPaths) paths.push_back(pathLine(path, "unavailable"));
  expectReport(probeWithTable(table, {absentPid()}), report(paths, echoed));
}

TEST(ProbeCommand, StateNamesFromTableAndStatvfs) {
  std::vector<standins::Mount> mounts;
  mounts.emplace_back("tmpfs", "/system", "tmpfs", MS_RDONLY);  // so /system/bin does not exist
  const std::string table =
      "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/root rw,seclabel\n"
      "2 1 8:2 / /system ro,relatime - ext4 /dev/block/mmcblk0p3 ro,seclabel\n"
      "3 1 0:3 / /proc rw,nosuid - proc proc rw\n";
  const std::vector<std::string> expected = report(
      {
          pathLine("/", "rw"),
          pathLine("/system", "ro"),
          "PATH=/system/bin state=unavailable stat=-1/2 dev=0 ino=0 statvfs=-1/2 flags=0",
          // The table's /proc says writable, statvfs sees init's read-only /system.
          pathLine("/proc/1/root/system", "mixed"),
      },
      {"1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/root rw,seclabel",
       "2 1 8:2 / /system ro,relatime - ext4 /dev/block/mmcblk0p3 ro,seclabel"});
  expectReport(probeWithTable(table, {absentPid()}), expected);
}

// --------------------------------------------------- a failing table read

struct TracedRead {
  bool mountTable = false;  // on a descriptor of a mountinfo file
  long result = 0;
};

// The read calls of a traced run, in order, from strace -y output.
std::vector<TracedRead> tracedReads(const std::string& log) {
  std::vector<TracedRead> reads;
  for (const std::string& line : linesOf(log)) {
    const size_t call = line.find("read(");
    const size_t equals = line.rfind(" = ");
    if (call == std::string::npos || equals == std::string::npos) continue;
    TracedRead read;
    const size_t descriptorEnd = line.find(',', call);
    read.mountTable =
        line.substr(call, descriptorEnd - call).find("/mountinfo>") != std::string::npos;
    read.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
    reads.push_back(read);
  }
  return reads;
}

// Numbers (from 1, among all reads) of the reads of each pass over a mountinfo file.
std::vector<std::vector<size_t>> mountTablePasses(const std::vector<TracedRead>& reads) {
  std::vector<std::vector<size_t>> passes;
  bool open = false;
  for (size_t i = 0; i < reads.size(); ++i) {
    if (!reads[i].mountTable) continue;
    if (!open) passes.emplace_back();
    passes.back().push_back(i + 1);
    open = reads[i].result > 0;
  }
  return passes;
}

TEST(ProbeCommand, ReadErrorInTheMiddleOfTheMountTable) {
  if (!kEmulator.empty()) GTEST_SKIP() << "strace cannot follow the command under " << kEmulator;
  // Enough mounts that the table takes several reads.
  standins::TempDir dir;
  std::vector<standins::Mount> mounts;
  for (int i = 0; i < 120; ++i) {
    const std::string target = dir.path() + "/mount-point-with-a-long-name-" + std::to_string(i);
    standins::makeDirs(target);
    mounts.push_back(standins::mountTmpfs(target));
  }
  const std::string pid = absentPid();
  const std::string log = dir.path() + "/trace";
  const standins::ProcessResult traced = standins::run(
      {"strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=read", kProbe, pid});
  ASSERT_EQ(traced.status, 0) << traced.err;
  const std::vector<std::vector<size_t>> passes =
      mountTablePasses(tracedReads(standins::readFile(log)));
  // Four classifier passes, then the echo.
  ASSERT_EQ(passes.size(), 5u) << standins::readFile(log);
  const std::vector<std::string> plain = linesOf(traced.out);
  ASSERT_GE(plain.size(), 6u);

  struct Case {
    size_t pass;  // which probed path
    size_t read;  // which read of that pass fails
  };
  for (const Case c : {Case{0, 1}, Case{0, 0}, Case{1, 1}}) {
    const std::vector<size_t>& reads = passes[c.pass];
    ASSERT_GE(reads.size(), 3u) << "the table fits in too few reads";
    const std::string when = std::to_string(reads[c.read]);
    const standins::ProcessResult result =
        standins::run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=read", "-e",
                      "inject=read:error=EIO:when=" + when, kProbe, pid});
    std::vector<std::string> expected = plain;
    std::string& line = expected[2 + c.pass];
    const size_t state = line.find(" state=");
    ASSERT_EQ(line.find(" state=unavailable"), std::string::npos) << line;
    line.replace(state, line.find(' ', state + 1) - state, " state=unavailable");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(linesOf(result.out), expected) << "read " << when << " failed";
  }
}

}  // namespace
