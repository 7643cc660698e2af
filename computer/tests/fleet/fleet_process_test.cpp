// How the runner starts adb: an argument vector, a deadline, a stop flag, and
// the runner's own exit statuses for what stops it before a phone is read.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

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

// A stand-in for adb that lists one phone, answers as a phone whose adbd is
// root, takes the push, and then never answers the process finder; it logs
// every command it is given.
std::string standInAdb(const std::filesystem::path& folder) {
  std::filesystem::path adb = folder / "adb";
  std::ofstream script(adb);
  script << "#!/bin/sh\n"
            "echo \"$*\" >>'" << (folder / "adb.log").string() << "'\n"
            "case \"$*\" in\n"
            "  devices) printf 'List of devices attached\\nPHONE1\\tdevice\\n' ;;\n"
            "  *get-state) echo device ;;\n"
            "  *push*) echo '1 file pushed' ;;\n"
            "  *getprop*) printf 'user=uid=0(root)\\nfleet:status=0\\n' ;;\n"
            "  *'rm -f /data/local/tmp/readonly_probe'*) printf 'fleet:gone\\nfleet:status=0\\n' ;;\n"
            "  *) exec sleep 60 ;;\n"
            "esac\n";
  script.close();
  std::filesystem::permissions(adb, std::filesystem::perms::owner_all);
  return adb.string();
}

// Whether the phone's time runs out or the run is stopped, the binary is removed.
TEST(Runner, RemovesTheBinaryWhenTimeRunsOutAndWhenStopped) {
  struct Case {
    std::string how;  // the shell's words that end the run
    int exit_status;
    std::string outcome;
  };
  const Case cases[] = {
      {"wait $runner", 1, "timed_out"},
      {"until grep -qs push \"$folder/adb.log\"; do sleep 0.1; done; sleep 0.5; kill -TERM $runner; wait $runner", 130,
       "stopped"},
  };
  for (const Case& c : cases) {
    std::string scratch = (std::filesystem::temp_directory_path() / "fleet_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    std::filesystem::path folder = scratch;
    std::string adb = standInAdb(folder);
    std::string script = "folder=\"$1\"; \"$2\" --adb \"$3\" --binary \"$2\" --timeout 3 --out \"$folder/run\" "
                         ">\"$folder/out\" 2>&1 & runner=$!; " + c.how + "; echo $?";
    ProcessResult ran = run({"env", "-u", "ANDROID_SERIAL", "sh", "-c", script, "sh", folder.string(),
                             READONLY_FLEET_BIN, adb}, seconds(60));
    EXPECT_EQ(ran.output, std::to_string(c.exit_status) + "\n") << c.how;
    std::ifstream log(folder / "adb.log");
    std::string commands((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(commands.find("rm -f /data/local/tmp/readonly_probe"), std::string::npos) << commands;
    std::ifstream summary_file(folder / "run" / "summary.json");
    nlohmann::json summary = nlohmann::json::parse(summary_file, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << c.how;
    EXPECT_EQ(summary["phones"][0]["outcome"], c.outcome);
    EXPECT_EQ(summary["phones"][0]["binary"], "removed");
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace fleet
