// The changes-nothing check itself (tests/support/changes_nothing.h): it
// must fail a run that makes one changing call the command does not, and
// name that call. Stand-in programs make each such call for real, under
// strace, on scratch in the sandbox's private /tmp; rules about the
// arguments of allowed calls are shown on trace lines of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "changes_nothing.h"
#include "standins.h"

namespace {

using Lines = std::vector<std::string>;

changes_nothing::Allowances thisBuild() {
  changes_nothing::Allowances allowances;
  allowances.sanitizer_runtime = READONLY_PROBE_SANITIZED;
  return allowances;
}

std::string joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The stand-in's trace, taken as readonly_device --trace takes the command's;
// its standard input is `scratch` opened read-write.
std::string tracedStandIn(const Lines& arguments, const std::string& scratch,
                          const std::string& log) {
  Lines argv = {"strace", "-f", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "signal=none",
                "-s",     "256", "-o",  log,  CHANGING_CALL_BIN};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  standins::RunOptions options;
  options.prepare = [&scratch] {
    const int fd = open(scratch.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || dup2(fd, 0) != 0) throw std::runtime_error("open " + scratch);
  };
  const standins::ProcessResult run = standins::run(argv, options);
  EXPECT_EQ(run.status, 0) << "the stand-in's call failed: " << run.out << run.err;
  return standins::readFile(log);
}

struct ChangingCall {
  std::string call;
  std::string traced_as;  // strace's names for it on the builds' machines; empty for none
};

void PrintTo(const ChangingCall& call, std::ostream* out) { *out << call.call; }

standins::Mount scratchMount(const std::string& path) {
  standins::makeDirs(path);
  return standins::mountTmpfs(path);
}

class StandIn : public testing::TestWithParam<ChangingCall> {
 protected:
  // A scratch file, and a tmpfs of its own for mount_setattr, in /tmp.
  StandIn() : mount_(scratchMount(dir_.path() + "/mount")) {
    standins::writeFile(scratch(), "scratch\n");
  }
  std::string scratch() const { return dir_.path() + "/scratch"; }
  std::string log() const { return dir_.path() + "/trace"; }
  Lines arguments(const std::string& call) const {
    if (call == "mount_setattr") return {call, mount_.target()};
    if (call == "none") return {call};
    if (call == "rename") return {call, scratch(), dir_.path() + "/renamed"};
    return {call, scratch()};
  }

 private:
  standins::TempDir dir_;
  standins::Mount mount_;
};

// The stand-in without a changing call passes: what it shares with the
// command (start-up, the report, exit) is allowed, and each call alone fails.
TEST_P(StandIn, ChangingCallFailsTheCheckByName) {
  const std::string trace = tracedStandIn(arguments(GetParam().call), scratch(), log());
  const Lines offending = changes_nothing::offendingCalls(trace, thisBuild());
  if (GetParam().traced_as.empty()) {
    EXPECT_EQ(joined(offending), "") << trace;
    return;
  }
  ASSERT_EQ(offending.size(), 1u) << joined(offending);
  EXPECT_TRUE(std::regex_search(offending[0], std::regex("^\\d+ +" + GetParam().traced_as + "\\(")))
      << offending[0];
}

// utimensat is utimensat_time64 for a 32-bit C library with 64-bit times.
INSTANTIATE_TEST_SUITE_P(Calls, StandIn,
                         testing::Values(ChangingCall{"none", ""},
                                         ChangingCall{"utimensat", "utimensat(_time64)?"},
                                         ChangingCall{"setxattr", "setxattr"},
                                         ChangingCall{"lsetxattr", "lsetxattr"},
                                         ChangingCall{"fallocate", "fallocate"},
                                         ChangingCall{"mount_setattr", "mount_setattr"},
                                         ChangingCall{"pwrite64", "pwrite64"},
                                         ChangingCall{"rename", "rename(at2?)?"}),
                         [](const testing::TestParamInfo<ChangingCall>& info) {
                           return info.param.call;
                         });

// Allowed calls with arguments that change something, each after the
// opening of a clean run: the line must be named.
TEST(ChangesNothingRules, NameAllowedCallsWithChangingArguments) {
  const std::string opening =
      "7 execve(\"/readonly_probe\", [\"/readonly_probe\", \"3\"], 0x7ffc /* 9 vars */) = 0\n"
      "7 getuid() = 0\n";
  const std::string gate =
      "7 openat(AT_FDCWD, \"/sys/class/remount/need_remount\", "
      "O_RDWR|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC) = 5\n";
  ASSERT_EQ(joined(changes_nothing::offendingCalls(opening + gate)), "");
  for (const char* line : {
           "7 openat(AT_FDCWD, \"/data/local/tmp/x\", O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0666) = 4",
           "7 openat(AT_FDCWD, \"/proc/self/mountinfo\", O_RDONLY|O_TRUNC|O_CLOEXEC) = 4",
           "7 open(\"/sys/class/remount/need_remount\", O_RDWR|O_LARGEFILE|O_CLOEXEC) = 4",
           "7 openat(AT_FDCWD, \"/sys/class/remount/need_remount\", "
           "O_RDWR|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC) = 6",
           "7 write(5, \"0\\n\", 2) = 2",
           "7 write(2, \"oops\\n\", 5) = 5",
           "7 mmap(NULL, 4096, PROT_READ|PROT_WRITE, MAP_SHARED, 5, 0) = 0x7f0000000000",
           "7 prlimit64(0, RLIMIT_CORE, {rlim_cur=0, rlim_max=0}, NULL) = 0",
           "7 execve(\"/system/bin/sh\", [\"sh\"], 0x7ffc /* 9 vars */) = 0",
           "7 newfstatat(AT_FDCWD, \"/data/.morlund/vendor-remount\", 0x7ffc, 0) = -1 ENOENT",
           "7 pipe2([3, 4], 0) = 0",
           "7 mmap2(NULL, 131072, PROT_READ|PROT_WRITE, MAP_SHARED, 8, 0) = 0xb6e00000",
           "7 madvise(0xb6f00000, 4096, MADV_REMOVE) = 0",
           "7 ioctl(3, BLKROSET, [0]) = 0",
           "7 ioctl(1, TIOCSTI, \"x\") = 0",
           "7 dup2(3, 9) = 9",
           "7 +++ killed by SIGSEGV +++",
       }) {
    EXPECT_EQ(changes_nothing::offendingCalls(opening + gate + line + "\n"), Lines{line});
  }
  // The one read-write open allowed is the gate node's, not the first of any path.
  const std::string other =
      "7 openat(AT_FDCWD, \"/system/build.prop\", O_RDWR|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC) = 4";
  EXPECT_EQ(changes_nothing::offendingCalls(opening + other + "\n" + gate), Lines{other});
}

// The start-up of Android 4.4's own linker and libc passes; the start
// helper may place its descriptors and exec the command once, and no more.
TEST(ChangesNothingRules, KitKatStartUpAndItsStartHelper) {
  const std::string kitkat =
      "7 execve(\"/readonly_probe\", [\"/readonly_probe\", \"3\"], 0xbe /* 9 vars */) = 0\n"
      "7 madvise(0xb6f00000, 8192, MADV_MERGEABLE) = 0\n"
      "7 open(\"/dev/__properties__\", O_RDONLY|O_LARGEFILE|O_NOFOLLOW|O_CLOEXEC) = -1 ENOENT\n"
      "7 fstat64(8, {st_mode=S_IFREG|0644, st_size=131072, ...}) = 0\n"
      "7 mmap2(NULL, 131072, PROT_READ, MAP_SHARED, 8, 0) = 0xb6e00000\n"
      "7 sigaction(SIGSEGV, {sa_handler=0xb6f01234, sa_mask=[], sa_flags=SA_RESTART}, NULL, "
      "0x0) = 0\n"
      "7 gettimeofday({tv_sec=1, tv_usec=2}, NULL) = 0\n"
      "7 ioctl(1, TCGETS, 0xbefff440) = -1 ENOTTY\n"
      "7 stat64(\"/system\", {st_mode=S_IFDIR|0755, st_size=4096, ...}) = 0\n";
  EXPECT_EQ(joined(changes_nothing::offendingCalls(kitkat)), "");
  changes_nothing::Allowances helper;
  helper.start_helper = true;
  const std::string start =
      "7 execve(\"/kitkat_start\", [\"/kitkat_start\"], 0xbe /* 9 vars */) = 0\n"
      "7 openat(AT_FDCWD, \"/linker\", O_RDONLY) = 3\n7 dup2(3, 9) = 9\n7 close(3) = 0\n"
      "7 execve(\"/readonly_probe\", [\"/readonly_probe\", \"3\"], 0xbe /* 11 vars */) = 0\n";
  EXPECT_EQ(joined(changes_nothing::offendingCalls(start, helper)), "");
  const std::string again = "7 execve(\"/system/bin/sh\", [\"sh\"], 0xbe /* 9 vars */) = 0";
  EXPECT_EQ(changes_nothing::offendingCalls(start + again + "\n", helper), Lines{again});
}

// The sanitizer's runtime may write into a pipe it made, and nowhere else.
TEST(ChangesNothingRules, SanitizerRuntimeWritesOnlyIntoItsOwnPipes) {
  changes_nothing::Allowances sanitizer;
  sanitizer.sanitizer_runtime = true;
  const std::string probe = "7 pipe2([3, 4], 0) = 0\n7 write(4, \"\\0\", 16) = 16\n";
  EXPECT_EQ(joined(changes_nothing::offendingCalls(probe, sanitizer)), "");
  EXPECT_EQ(changes_nothing::offendingCalls(probe + "7 close(4) = 0\n7 write(4, \"x\", 1) = 1\n",
                                            sanitizer),
            Lines{"7 write(4, \"x\", 1) = 1"});
}

}  // namespace
