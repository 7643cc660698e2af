// What the runner says to a phone's shell and how it reads the answers, adb's
// device list and the runner's command line. Phone answers are outside
// input: these cases are what a phone, its su or adb may print.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fleet_adb.h"
#include "fleet_options.h"
#include "fleet_phone_lines.h"
#include "fleet_process.h"

namespace fleet {
namespace {

TEST(Devices, ReadsEveryStateAndLeavesOutTheRest) {
  // Ten lines go in and four entries come out: the daemon notes, the heading, the serial with an
  // ESC byte, the empty serial and the blank line fall away. The state is the whole rest of the
  // line without its CR, so one with spaces comes back uncut.
  std::string listed =
      "* daemon not running; starting now at tcp:5037\n"
      "* daemon started successfully\n"
      "List of devices attached\r\n"
      "0123456789ABCDEF\tdevice\r\n"
      "127.0.0.1:40100\tunauthorized\n"
      "emulator-5554\toffline\n"
      "HT4A1JT00123\tno permissions (user in plugdev group; are your udev rules wrong?)\n"
      "bad\x1bserial\tdevice\n"
      "\tdevice\n"
      "\n";
  std::vector<DeviceEntry> devices = parseDevices(listed);
  std::vector<std::pair<std::string, std::string>> got;
  for (const DeviceEntry& device : devices) got.emplace_back(device.serial, device.state);
  std::vector<std::pair<std::string, std::string>> expected{
      {"0123456789ABCDEF", "device"},
      {"127.0.0.1:40100", "unauthorized"},
      {"emulator-5554", "offline"},
      {"HT4A1JT00123", "no permissions (user in plugdev group; are your udev rules wrong?)"}};
  EXPECT_EQ(got, expected);
}

TEST(Devices, ServerOptionsGoBeforeTheSerialAndTheCommand) {
  Adb adb{"/opt/adb", {"-H", "lab.example", "-P", "5038"}};
  // This serial looks like an option, so it has to stand right after -s, where adb takes it as
  // that option's value.
  EXPECT_EQ(phoneCommand(adb, "-x", {"shell", "id"}),
            (std::vector<std::string>{"/opt/adb", "-H", "lab.example", "-P", "5038", "-s", "-x", "shell", "id"}));
}

// Each word comes back from a real shell as it went in.
TEST(PhoneLines, ShellQuoteIsOneWordForAShell) {
  for (std::string word : {"", "plain", "it's", "'", "''", "$(id) `id` $$ ; & | > <", "a\\b\"c", "new\nline", "-c"}) {
    std::atomic<bool> stop{false};
    // printf reuses its format for each further argument, so a word that the shell split in two
    // would print as [a][b] and not match.
    ProcessResult echoed = runProcess({"sh", "-c", "printf '[%s]' " + shellQuote(word)},
                                      Clock::now() + std::chrono::seconds(20), stop, 1 << 16);
    EXPECT_EQ(echoed.output, "[" + word + "]") << word;
  }
}

TEST(PhoneLines, RunLineForEachRoute) {
  struct Case {
    RootRoute route;
    std::optional<std::string> pid;
    std::string line;
  };
  // Without a pid the line passes $$, a shell's own process id. Under su -c the single quotes hide
  // it from the outer shell, so the shell su starts expands it; under su 0 the outer shell does.
  // The echo stands outside the quotes, so $? is the status of su itself where su is used.
  const Case cases[] = {
      {RootRoute::SuDashC, "1234", "su -c '/data/local/tmp/readonly_probe 1234'; echo status=$?"},
      {RootRoute::SuZero, "1234", "su 0 /data/local/tmp/readonly_probe 1234; echo status=$?"},
      {RootRoute::AdbdRoot, "2147483647", "/data/local/tmp/readonly_probe 2147483647; echo status=$?"},
      {RootRoute::None, "2", "/data/local/tmp/readonly_probe 2; echo status=$?"},
      {RootRoute::SuDashC, std::nullopt, "su -c '/data/local/tmp/readonly_probe $$'; echo status=$?"},
      {RootRoute::SuZero, std::nullopt, "su 0 /data/local/tmp/readonly_probe $$; echo status=$?"},
  };
  for (const Case& c : cases) EXPECT_EQ(runLine(c.route, c.pid), c.line);
  // The pid becomes part of a shell line, so only a plain decimal from 2 to 2147483647 may pass. 1
  // and 2147483648 are the nearest values outside, 012 has a leading zero, and 12;reboot would end
  // one command and start another.
  for (std::string pid : {"", "0", "1", "012", "2147483648", "12;reboot", "12 13", "$(reboot)", "-1", "+5"}) {
    EXPECT_THROW(runLine(RootRoute::SuDashC, pid), std::invalid_argument) << pid;
  }
}

// AOSP's su takes `su -c WORD` as user 0 running WORD: the su -c check is a
// line only a shell runs, so that su never passes it.
TEST(PhoneLines, RouteChecks) {
  EXPECT_EQ(routeCheckLine(RootRoute::SuDashC), "su -c 'cd / && id'");
  EXPECT_EQ(routeCheckLine(RootRoute::SuZero), "su 0 id");
  // Any line may show root, so a warning ahead of it does no harm, but uid=0 has to open its line:
  // a leading x or space is enough to reject it.
  EXPECT_TRUE(showsRoot("uid=0(root) gid=0(root) context=u:r:su:s0\r\n\r\n"));
  EXPECT_TRUE(showsRoot("su: warning\nuid=0(root) gid=2000(shell)\n"));
  EXPECT_FALSE(showsRoot("uid=2000(shell) gid=2000(shell)\r\n"));
  EXPECT_FALSE(showsRoot("usage: su [-c COMMAND]\nxuid=0(root)\n uid=0(root)\n"));
  EXPECT_FALSE(showsRoot(""));
}

TEST(PhoneLines, StepAnswers) {
  struct Case {
    std::string output;
    bool complete;
    int status;
    std::string text;
  };
  // The marker counts only as the last non-blank line and with a short decimal number: 127 passes,
  // 1234 and 0x do not. It is then cut from the text. Otherwise the status is -1 and the text
  // keeps every line, even a marker that a stray line follows.
  const Case cases[] = {
      {"a\r\nb\r\nfleet:status=0\r\n", true, 0, "a\nb\n"},
      {"fleet:status=1\n\n\r\n", true, 1, ""},
      {"x\nfleet:status=127", true, 127, "x\n"},
      {"a\r\n", false, -1, "a\n"},
      {"", false, -1, ""},
      {"fleet:status=0\r\nstray\r\n", false, -1, "fleet:status=0\nstray\n"},
      {"fleet:status=\n", false, -1, "fleet:status=\n"},
      {"fleet:status=1234\n", false, -1, "fleet:status=1234\n"},
      {"fleet:status=0x\n", false, -1, "fleet:status=0x\n"},
  };
  for (const Case& c : cases) {
    StepAnswer answer = readStep(c.output);
    EXPECT_EQ(answer.complete, c.complete) << c.output;
    EXPECT_EQ(answer.status, c.status) << c.output;
    EXPECT_EQ(answer.text, c.text) << c.output;
  }
  EXPECT_EQ(withStatus("id"), "id; echo fleet:status=$?");
}

// The last-line rule of readStep, but for the report's bare status= and with nullopt for none. In
// the fourth input status=0 is there, yet a linker message follows it, so it is not taken.
TEST(PhoneLines, ReportStatus) {
  EXPECT_EQ(reportStatus("PROBE=X\r\nDONE=X\r\nstatus=0\r\n"), 0);
  EXPECT_EQ(reportStatus("status=64\n\n\n"), 64);
  EXPECT_EQ(reportStatus("PROBE=X\r\nMOUNTINFO=1 1 0:2 / / ro"), std::nullopt);
  EXPECT_EQ(reportStatus("status=0\r\nCANNOT LINK EXECUTABLE\r\n"), std::nullopt);
  EXPECT_EQ(reportStatus(""), std::nullopt);
}

TEST(PhoneLines, Identity) {
  // Lines are picked by key, so the linker warning and the heap property are passed over. A
  // repeated key keeps its first value: the model stays Nexus 5, and the later user= line does not
  // make adbd root.
  Identity identity = readIdentity(
      "WARNING: linker: something\r\n"
      "selinux=Enforcing\r\nuser=uid=2000(shell) gid=2000(shell) context=u:r:shell:s0\r\n"
      "kernel=Linux version 3.4.0-gd59db4e (android-build@vpbs1.mtv.corp.google.com)\r\n"
      "[dalvik.vm.heapsize]: [512m]\r\n"
      "[ro.build.fingerprint]: [google/hammerhead/hammerhead:4.4.4/KTU84P/1227136:user/release-keys]\r\n"
      "[ro.build.version.release]: [4.4.4]\r\n"
      "[ro.product.model]: [Nexus 5]\r\n"
      "[ro.product.model]: [second]\r\n"
      "user=uid=0(root)\r\n");
  EXPECT_EQ(identity.model, "Nexus 5");
  EXPECT_EQ(identity.release, "4.4.4");
  EXPECT_EQ(identity.fingerprint, "google/hammerhead/hammerhead:4.4.4/KTU84P/1227136:user/release-keys");
  EXPECT_EQ(identity.selinux, "Enforcing");
  EXPECT_EQ(identity.kernel, "Linux version 3.4.0-gd59db4e (android-build@vpbs1.mtv.corp.google.com)");
  EXPECT_FALSE(adbdIsRoot(identity)) << "the first user= line is adbd's own";
  EXPECT_TRUE(adbdIsRoot(readIdentity("user=uid=0(root) gid=0(root)\n")));
  // Absent and empty values come out alike, as an empty string: there is no kernel= line here at
  // all.
  Identity sparse = readIdentity("selinux=\n[ro.product.model]: [cut\n[ro.product.model]: []\n");
  EXPECT_EQ(sparse.selinux, "");
  EXPECT_EQ(sparse.model, "") << "a property line without its closing bracket is not read";
  EXPECT_EQ(sparse.kernel, "");
}

TEST(PhoneLines, HandoffIds) {
  // Of 14 lines three give a pid. The second 103 and the blank line are skipped uncounted, and the
  // other nine are foreign, among them 012, the 12 after a space and 2147483648, one past the
  // largest pid taken.
  Handoffs handoffs = readHandoffs(
      "103\r\n0\r\n1\r\n2\r\n2147483647\r\n2147483648\r\n012\r\n12a\r\n-5\r\n 12\r\n103\r\n\r\n"
      "su: not found\r\n99999999999\r\n");
  EXPECT_EQ(handoffs.pids, (std::vector<std::string>{"103", "2", "2147483647"}));
  EXPECT_EQ(handoffs.foreign_lines, 9u);
  EXPECT_EQ(handoffs.dropped, 0u);
  std::string many;
  // Three pids more than the cap: the earliest are kept, and the excess is counted rather than
  // lost silently.
  for (int pid = 100; pid < 100 + static_cast<int>(kMostHandoffs) + 3; ++pid) many += std::to_string(pid) + "\n";
  Handoffs capped = readHandoffs(many);
  EXPECT_EQ(capped.pids.size(), kMostHandoffs);
  EXPECT_EQ(capped.pids.front(), "100");
  EXPECT_EQ(capped.dropped, 3u);
}

TEST(PhoneLines, ChmodThenFinder) {
  // The finder follows a semicolon, so it runs even when chmod fails; the failure then shows as a
  // marker line ahead of the pids.
  EXPECT_EQ(handoffLine(), "chmod 755 /data/local/tmp/readonly_probe || echo fleet:chmod-failed; " + finderLine());
}

TEST(PhoneLines, ClosingStep) {
  // $? has to be echoed right after cat, before another command replaces it. rm's messages are
  // discarded because the -e test after it decides between left and gone.
  EXPECT_EQ(closingLine(RootRoute::SuZero),
            "su 0 cat /proc/1/mountinfo; echo fleet:table=$?; rm -f /data/local/tmp/readonly_probe 2>/dev/null; "
            "if [ -e /data/local/tmp/readonly_probe ]; then echo fleet:left; else echo fleet:gone; fi");
  struct Case {
    std::string text;
    std::string table;
    std::optional<int> status;
    Removal removal;
  };
  // The last fleet:table line ends the table, so in the third case the first marker stays in it as
  // text. Only the very last line tells the removal: a stray line after gone makes it NotSaid,
  // while the table's status still holds. With no marker the table is empty, although a mount line
  // came.
  const Case cases[] = {
      {"1 1 0:2 / / ro - rootfs rootfs ro\r\n20 1 7:0 / /system ro - ext4 /dev/block/a ro\r\nfleet:table=0\r\nfleet:gone\r\n",
       "1 1 0:2 / / ro - rootfs rootfs ro\n20 1 7:0 / /system ro - ext4 /dev/block/a ro\n", 0, Removal::Gone},
      {"cat: /proc/1/mountinfo: Permission denied\nfleet:table=1\nfleet:left\n",
       "cat: /proc/1/mountinfo: Permission denied\n", 1, Removal::Left},
      {"fleet:table=0\nfleet:table=0\nfleet:gone\n", "fleet:table=0\n", 0, Removal::Gone},
      {"fleet:table=0\nfleet:gone\nstray\n", "", 0, Removal::NotSaid},
      {"1 1 0:2 / / ro - rootfs rootfs ro\n", "", std::nullopt, Removal::NotSaid},
  };
  for (const Case& c : cases) {
    Closing closing = readClosing(c.text);
    EXPECT_EQ(closing.table, c.table) << c.text;
    EXPECT_EQ(closing.table_status, c.status) << c.text;
    EXPECT_EQ(closing.removal, c.removal) << c.text;
  }
  EXPECT_EQ(readRemoval("rm failed for x, Read-only file system\r\nfleet:gone\r\n"), Removal::Gone);
  EXPECT_EQ(readRemoval("fleet:gone\nfleet:left\n"), Removal::Left);
  EXPECT_EQ(readRemoval(""), Removal::NotSaid);
}

// The runner's finder is the README's step 3, as the user types it there.
TEST(PhoneLines, FinderIsTheReadmes) {
  std::ifstream readme(std::string(PROJECT_DIR) + "/README.md");
  std::stringstream text;
  text << readme.rdbuf();
  std::string line = "adb shell '" + finderLine() + "' | tr -d '\\r'";
  // The four spaces are Markdown's code indent, and the newline pins the end, so a README line
  // with more after the command fails too.
  EXPECT_NE(text.str().find("    " + line + "\n"), std::string::npos) << line;
}

TEST(Options, GoodCommandLines) {
  // A is given twice and kept once, in its first place. Since -s is present, the serial from the
  // environment, the second argument, is not used.
  ParsedOptions parsed = parseOptions({"--binary", "probe", "-s", "A", "-H", "lab", "-P", "5038", "-s", "B",
                                       "-s", "A", "--timeout", "30", "--out", "o", "--fail-on-unproven"},
                                      "IGNORED");
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& options = *parsed.options;
  EXPECT_EQ(options.serials, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(options.serials_from_environment);
  EXPECT_EQ(options.adb.server_options, (std::vector<std::string>{"-H", "lab", "-P", "5038"}));
  EXPECT_EQ(options.time_limit_seconds, 30);
  EXPECT_EQ(options.out, "o");
  EXPECT_TRUE(options.fail_on_unproven);

  ParsedOptions from_environment = parseOptions({"--binary", "probe"}, "emulator-5554");
  ASSERT_TRUE(from_environment.options);
  EXPECT_EQ(from_environment.options->serials, std::vector<std::string>{"emulator-5554"});
  EXPECT_TRUE(from_environment.options->serials_from_environment);
  // An empty environment value counts as no serial, and the time limit falls back to 120.
  ParsedOptions every = parseOptions({"--binary", "probe"}, "");
  ASSERT_TRUE(every.options);
  EXPECT_TRUE(every.options->serials.empty());
  EXPECT_EQ(every.options->time_limit_seconds, 120);
}

TEST(Options, BadCommandLines) {
  // The first three lack --binary or its value. 0 and 65536 lie just outside the port range on
  // either side, and 50x must not be cut down to 50.
  const std::vector<std::vector<std::string>> cases{
      {},
      {"-s", "A"},
      {"--binary"},
      {"--binary", "p", "--bogus"},
      {"--binary", "p", "SERIAL"},
      {"--binary", "p", "-s", "two words"},
      {"--binary", "p", "-s", ""},
      {"--binary", "p", "-P", "0"},
      {"--binary", "p", "-P", "65536"},
      {"--binary", "p", "-P", "50x"},
      {"--binary", "p", "-H", ""},
      {"--binary", "p", "--timeout", "0"},
      {"--binary", "p", "--timeout", "-5"},
      {"--binary", "p", "--adb", ""},
  };
  for (const auto& args : cases) {
    ParsedOptions parsed = parseOptions(args, nullptr);
    EXPECT_FALSE(parsed.options) << ::testing::PrintToString(args);
    EXPECT_FALSE(parsed.error.empty());
  }
  // A serial from the environment is checked too: the space in it fails the whole command line.
  EXPECT_FALSE(parseOptions({"--binary", "p"}, "bad serial").options);
}

}  // namespace
}  // namespace fleet
