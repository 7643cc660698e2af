// Every variant of the simulated device, on each kernel the command stands
// for, through the reader: the report alone, and with init's mount table and
// the kernel's version collected beside it, as the runner collects them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "report_reader.h"
#include "standins.h"

namespace report_reader {
namespace {

struct Expected {
  const char* current;        // on this machine's kernel and on 3.10
  const char* code;           // the gate error code there, if any
  const char* old;            // on 3.4, the report alone
  const char* old_with_init;  // on 3.4, with init's table
};

const char kProven[] = "proven_read_only";
const char kAsFar[] = "read_only_as_far_as_shown";
const char kNotRo[] = "not_read_only";
const char kNoGate[] = "no_gate";
const char kGateError[] = "gate_error";

// A variant missing here fails the test: each needs its expected row.
const std::map<std::string, Expected> kExpected = {
    {"default", {kProven, "", kAsFar, kAsFar}},
    {"gate-absent", {kNoGate, "", kNoGate, kNoGate}},
    {"gate-symlink", {kGateError, "vendor_gate_open_failed", kGateError, kGateError}},
    {"gate-tmpfs", {kGateError, "vendor_gate_sysfs_identity_invalid", kGateError, kGateError}},
    {"gate-text", {kGateError, "vendor_gate_value_invalid", kGateError, kGateError}},
    {"gate-read-only", {kGateError, "vendor_gate_open_failed", kGateError, kGateError}},
    {"gate-seek-fails", {kGateError, "vendor_gate_seek_failed", kGateError, kGateError}},
    {"system-rw", {kNotRo, "", kNotRo, kNotRo}},
    {"system-missing", {kGateError, "vendor_gate_system_mount_missing", kNotRo, kNotRo}},
    {"system-stacked", {kGateError, "vendor_gate_system_mount_not_unique", kNotRo, kNotRo}},
    {"system-outside-dev-block",
     {kGateError, "vendor_gate_block_identity_invalid", kNotRo, kNotRo}},
    {"command-remount-rw", {kNotRo, "", kNotRo, kNotRo}},
    {"command-bind-rw", {kNotRo, "", kNotRo, kNotRo}},
    {"init-remount-rw", {kNotRo, "", kNotRo, kNotRo}},
    // Only init's table shows it on 3.4.
    {"init-bind-rw", {kNotRo, "", kAsFar, kNotRo}},
    {"command-other-image", {kNotRo, "", kNotRo, kNotRo}},
    {"command-slave", {kProven, "", kAsFar, kAsFar}},
    {"command-private", {kProven, "", kAsFar, kAsFar}},
    {"no-handoff", {kProven, "", kAsFar, kAsFar}},
};

std::vector<std::string> variants() {
  const standins::ProcessResult listed = standins::run({READONLY_DEVICE_BIN, "--list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> names = {"default"};
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    // Variant lines begin with the bare name; "default:" and "knobs:" describe.
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty() && name.find(':') == std::string::npos && line[0] != ' ')
      names.push_back(name);
  }
  return names;
}

// What /proc/version says on the kernel the command runs as.
std::string procVersion(const std::string& kernel) {
  if (kernel != "current") return "Linux version " + kernel + ".0 (the simulated phone's)\n";
  std::ifstream file("/proc/version");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class DeviceVerdicts : public testing::TestWithParam<const char*> {};

TEST_P(DeviceVerdicts, EveryVariant) {
  const std::string kernel = GetParam();
  for (const std::string& variant : variants()) {
    SCOPED_TRACE(variant + " on kernel " + kernel);
    const auto expected = kExpected.find(variant);
    ASSERT_NE(expected, kExpected.end()) << "no expected verdict for the variant " << variant;
    std::vector<std::string> argv = {"env",
                                     "REPORT_COMMAND=" READONLY_PROBE_BIN,
                                     READONLY_DEVICE_BIN,
                                     "--probe",
                                     ON_DEVICE_SCRIPT,
                                     "--kernel",
                                     kernel};
    if (variant != "default") argv.push_back(variant);
    const standins::ProcessResult run = standins::run(argv);
    ASSERT_EQ(run.status, 0) << run.err;

    const Reading alone = readReport(run.out);
    const Reading with_init = readReport(run.out, {run.err, procVersion(kernel)});
    const bool old = kernel == "3.4";
    EXPECT_EQ(verdictName(alone.verdict),
              std::string(old ? expected->second.old : expected->second.current))
        << toText(alone);
    EXPECT_EQ(verdictName(with_init.verdict),
              std::string(old ? expected->second.old_with_init : expected->second.current))
        << toText(with_init);
    EXPECT_EQ(alone.status, 0);
    EXPECT_TRUE(alone.foreign.empty()) << toText(alone);
    EXPECT_EQ(with_init.init_table, InitTable::Seen);
    EXPECT_EQ(alone.report.handoff, variant != "no-handoff");
    if (alone.verdict == Verdict::GateError) {
      EXPECT_EQ(alone.report.gate_error->code, expected->second.code);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DeviceVerdicts, testing::Values("current", "3.10", "3.4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0   ? "current"
                                              : info.index == 1 ? "linux_3_10"
                                                                : "linux_3_4");
                         });

}  // namespace
}  // namespace report_reader
