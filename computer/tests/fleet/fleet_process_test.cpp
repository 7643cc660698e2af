// How the runner starts adb: an argument vector, a deadline, a stop flag, and
// the runner's own exit statuses for what stops it before a phone is read.
#include <gtest/gtest.h>

#include <cerrno>

#include "fleet_process.h"

namespace fleet {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

ProcessResult run(std::vector<std::string> argv, Clock::duration limit = seconds(20)) {
  std::atomic<bool> stop{false};
  return runProcess(argv, Clock::now() + limit, stop, 1 << 20);
}

TEST(Process, OutputErrorsAndStatus) {
  ProcessResult result = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.output, "out\nerr\n");
  EXPECT_FALSE(result.timed_out);
}

TEST(Process, ArgumentsAreNotReadByAShell) {
  ProcessResult result = run({"printf", "%s|", "$(echo no)", "a b", ";", "'"});
  EXPECT_EQ(result.output, "$(echo no)|a b|;|'|");
}

TEST(Process, StandardInputIsEmpty) {
  ProcessResult result = run({"cat"}, seconds(5));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(result.timed_out);
}

TEST(Process, MissingProgram) {
  ProcessResult result = run({"/nonexistent/adb", "devices"});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.start_errno, ENOENT);
  EXPECT_FALSE(findsProgram("/nonexistent/adb"));
  EXPECT_FALSE(findsProgram("no-such-program-here"));
  EXPECT_TRUE(findsProgram("sh"));
}

TEST(Process, KilledAtTheDeadline) {
  Clock::time_point began = Clock::now();
  ProcessResult result = run({"sh", "-c", "echo started; exec sleep 30"}, milliseconds(300));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, -1);
  EXPECT_EQ(result.output, "started\n");
  EXPECT_LT(Clock::now() - began, seconds(10));
}

TEST(Process, KilledWhenStopped) {
  std::atomic<bool> stop{true};
  ProcessResult result = runProcess({"sleep", "30"}, Clock::now() + seconds(60), stop, 1024);
  EXPECT_TRUE(result.stopped);
  EXPECT_FALSE(result.timed_out);
}

// adb may leave a program behind that holds the pipe (its server, started on
// first use): the runner goes on when adb itself ends.
TEST(Process, EndsWithTheProgramNotWithThePipe) {
  Clock::time_point began = Clock::now();
  ProcessResult result = run({"sh", "-c", "sleep 30 & echo done"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "done\n");
  EXPECT_LT(Clock::now() - began, seconds(10));
}

TEST(Process, OutputBeyondTheLimitIsDropped) {
  std::atomic<bool> stop{false};
  ProcessResult result =
      runProcess({"head", "-c", "300000", "/dev/zero"}, Clock::now() + seconds(20), stop, 1000);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output.size(), 1000u);
  EXPECT_TRUE(result.truncated);
}

// The runner's command line: status 2 and a message for what stops it before it starts.
TEST(Runner, RefusesBadArgumentsAndAMissingAdb) {
  const std::string runner = READONLY_FLEET_BIN;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "--binary FILE is needed"},
      {{"--binary", runner, "-P", "http"}, "-P: not a port number"},
      {{"--binary", runner, "--adb", "/nonexistent/adb"}, "no adb"},
      {{"--binary", "/nonexistent/probe"}, "not a readable file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"env", "-u", "ANDROID_SERIAL", runner};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult result = run(argv);
    EXPECT_EQ(result.exit_status, 2) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  ProcessResult no_adb = run({"env", "PATH=/nonexistent", runner, "--binary", runner});
  EXPECT_EQ(no_adb.exit_status, 2) << no_adb.output;
  EXPECT_NE(no_adb.output.find("no adb"), std::string::npos) << no_adb.output;
}

}  // namespace
}  // namespace fleet
