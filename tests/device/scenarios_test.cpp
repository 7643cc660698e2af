// End-to-end scenarios: the command's whole report on each variant of the
// simulated device, on each kernel it stands for, and proof that a run
// changes nothing.
//
// The probe is the build's own, run directly; the environment variables
// READONLY_PROBE_BIN and READONLY_PROBE_EMULATOR name another probe and the
// words that start it (such as the 32-bit ARM build and "qemu-arm") to run
// the same scenarios with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "changes_nothing.h"
#include "expected_report.h"
#include "standins.h"

namespace {

using Lines = std::vector<std::string>;

std::string setting(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : built_in;
}

std::string emulator() { return setting("READONLY_PROBE_EMULATOR", ""); }

// Runs the simulated device with the given variants (and options).
standins::ProcessResult runDevice(const Lines& arguments) {
  Lines argv = {READONLY_DEVICE_BIN, "--probe", setting("READONLY_PROBE_BIN", READONLY_PROBE_BIN),
                "--emulator", emulator()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return standins::run(argv);
}

// The report a scenario expects on a kernel: tests/expected/NAME.txt, or
// tests/expected/3.4/NAME.txt where the report differs on 3.4 (which has no
// /proc/PID/ns/mnt, so a snapshot fails at its first namespace stat, right
// after the GATE_ID line). 3.10 changes nothing.
Lines expectedReport(const std::string& name, const std::string& kernel) {
  const std::string dir = READONLY_PROBE_EXPECTED_DIR;
  const std::string on_kernel = dir + "/" + kernel + "/" + name + ".txt";
  return expected_report::readLines(
      access(on_kernel.c_str(), F_OK) == 0 ? on_kernel : dir + "/" + name + ".txt");
}

// Compares a report with its expected lines.
void expectReport(const std::string& report, const Lines& expected) {
  EXPECT_EQ(expected_report::mismatch(standins::splitLines(report), expected), "") << report;
}

// A scenario: the device's variants, and its name, which names its expected
// reports.
struct Scenario {
  std::string name;
  Lines variants;
};

const std::vector<Scenario> kScenarios = {
    {"default", {}},
    {"handoff_absent", {"no-handoff"}},
    {"command_in_slave_namespace", {"command-slave"}},
    {"command_namespace_private", {"command-private"}},

    // The gate section's possible outputs.
    {"gate_absent", {"gate-absent"}},
    {"gate_symlink", {"gate-symlink"}},
    {"gate_on_tmpfs", {"gate-tmpfs"}},
    {"gate_holds_text", {"gate-text"}},
    {"gate_read_only", {"gate-read-only"}},
    {"gate_second_seek_fails", {"gate-seek-fails"}},

    // Snapshot failures from the system partition's mount.
    {"system_missing", {"system-missing"}},
    {"system_stacked", {"system-stacked"}},
    {"system_outside_dev_block", {"system-outside-dev-block"}},

    // The verdict 0, each of the four values in turn.
    {"system_writable", {"system-rw"}},
    {"command_remounts_writable", {"command-remount-rw"}},
    {"command_mount_writable", {"command-bind-rw"}},
    {"init_remounts_writable", {"init-remount-rw"}},
    {"init_mount_writable", {"init-bind-rw"}},
    {"command_sees_other_partition", {"command-other-image"}},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The kernels the device stands for (readonly_device --kernel).
const Lines kKernels = {"current", "3.10", "3.4"};

class DeviceScenario : public testing::TestWithParam<std::tuple<Scenario, std::string>> {};

TEST_P(DeviceScenario, ReportsLineByLineAndEndsWithStatusZero) {
  const auto& [scenario, kernel] = GetParam();
  Lines arguments = scenario.variants;
  if (kernel != "current") {
    // The filter would judge the emulator's calls; the ARM kernel runs these.
    if (!emulator().empty()) GTEST_SKIP() << "--kernel is not for a command under an emulator";
    arguments.insert(arguments.end(), {"--kernel", kernel});
  }
  const standins::ProcessResult device = runDevice(arguments);
  EXPECT_EQ(device.err, "");
  EXPECT_EQ(device.status, 0);
  expectReport(device.out, expectedReport(scenario.name, kernel));
}

INSTANTIATE_TEST_SUITE_P(
    Variants, DeviceScenario, testing::Combine(testing::ValuesIn(kScenarios), testing::ValuesIn(kKernels)),
    [](const testing::TestParamInfo<std::tuple<Scenario, std::string>>& info) {
      std::string kernel = std::get<1>(info.param);
      std::replace(kernel.begin(), kernel.end(), '.', '_');
      return std::get<0>(info.param).name + "_" + kernel;
    });

// The error line's errno -----------------------------------------------------

// The scenarios whose error line names a call's errno (not {n}), run with a
// copy of the command whose every allocation leaves errno at EINVAL: the
// line must still show the errno of the call that failed, though making the
// exception allocates after it. The copy is the build's own, run without an
// emulator, unless READONLY_PROBE_ERRNO_NOISE_BIN names another.
TEST(DeviceRun, ErrorLineShowsTheFailedCallsErrnoWhateverAllocationsChange) {
  const char* other = std::getenv("READONLY_PROBE_ERRNO_NOISE_BIN");
  const std::string emulator = other != nullptr ? setting("READONLY_PROBE_EMULATOR", "") : "";
  if (other == nullptr && !setting("READONLY_PROBE_EMULATOR", "").empty())
    GTEST_SKIP() << "no copy of the emulated command with that allocator";
  const std::string probe = other != nullptr ? other : READONLY_PROBE_ERRNO_NOISE_BIN;
  int runs = 0;
  for (const std::string& kernel : kKernels) {
    // --kernel is not for a command under an emulator (see above).
    if (kernel != "current" && !emulator.empty()) continue;
    for (const Scenario& scenario : kScenarios) {
      const Lines expected = expectedReport(scenario.name, kernel);
      const std::string& last = expected[expected.size() - 2];
      if (last.rfind("GATE_READ_ERROR=", 0) != 0 || last.find("errno={n}") != std::string::npos)
        continue;
      SCOPED_TRACE(scenario.name + " on " + kernel);
      Lines argv = {READONLY_DEVICE_BIN, "--probe", probe, "--emulator", emulator};
      argv.insert(argv.end(), scenario.variants.begin(), scenario.variants.end());
      if (kernel != "current") argv.insert(argv.end(), {"--kernel", kernel});
      const standins::ProcessResult device = standins::run(argv);
      EXPECT_EQ(device.err, "");
      EXPECT_EQ(device.status, 0);
      expectReport(device.out, expected);
      ++runs;
    }
  }
  // The symbolic link (ELOOP) and the failed seek (EIO); natively also the
  // missing namespace files of 3.4 (ENOENT).
  EXPECT_GE(runs, 2);
}

// The trace of one run on the default device --------------------------------

struct Trace {
  std::string calls;  // strace's log
  std::string rest;   // what else reached standard error: the command's own output
};

Trace splitTrace(const std::string& err) {
  Trace trace;
  for (const std::string& line : standins::splitLines(err)) {
    if (line.rfind("trace: ", 0) == 0)
      trace.calls += line.substr(7) + "\n";
    else
      trace.rest += line + "\n";
  }
  return trace;
}

// The calls the check allows beyond a reader's: the sanitizer build's
// runtime, an emulator that runs another build of the command (qemu-arm),
// and the helper that starts the Android 4.4 build on KitKat's linker.
changes_nothing::Allowances allowances() {
  changes_nothing::Allowances allowed;
  allowed.sanitizer_runtime = READONLY_PROBE_SANITIZED;
  const std::string words = setting("READONLY_PROBE_EMULATOR", "");
  allowed.emulator_runtime = words.find("qemu") != std::string::npos;
  allowed.start_helper = (words + " " + setting("READONLY_PROBE_BIN", "")).find("kitkat_start") !=
                         std::string::npos;
  return allowed;
}

TEST(DeviceRun, CommandChangesNothing) {
  const standins::ProcessResult device = runDevice({"--trace"});
  ASSERT_EQ(device.status, 0) << device.err;
  expectReport(device.out, expectedReport("default", "current"));
  const Trace trace = splitTrace(device.err);
  EXPECT_EQ(trace.rest, "") << "the command wrote to standard error";
  std::string offending;
  for (const std::string& line : changes_nothing::offendingCalls(trace.calls, allowances()))
    offending += "\n  " + line;
  EXPECT_EQ(offending, "") << "calls beyond a reader's:" << offending;
  EXPECT_EQ(changes_nothing::gateOpens(trace.calls), 1u);
}

TEST(DeviceTool, RefusesUnknownAndConflictingVariants) {
  for (const Lines& arguments :
       {Lines{"no-such-variant"}, Lines{"--variant"}, Lines{"system-missing", "init-bind-rw"},
        Lines{"--kernel", "3.2"}, Lines{"--kernel", "3.4", "--emulator", "qemu-arm"}}) {
    const standins::ProcessResult device = runDevice(arguments);
    EXPECT_EQ(device.status, 2) << arguments[0];
    EXPECT_EQ(device.out, "");
    EXPECT_NE(device.err, "");
  }
}

}  // namespace
