// End-to-end scenarios: the command's whole report on each variant of the
// simulated device, on each kernel it stands for, and proof that a run
// changes nothing.
//
// The probe is the build's own, run directly; the environment variables
// READONLY_PROBE_BIN and READONLY_PROBE_EMULATOR name another probe and the
// words that start it (such as the 32-bit ARM build and "qemu-arm") to run
// the same scenarios with.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "changes_nothing.h"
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

// An expected line is literal text with these placeholders, for the values
// that are the machine's own:
//   {n}          any unsigned decimal number
//   {ro} {rw}    a statvfs flag word with the read-only bit set / clear
//   {dev:NAME}   a decimal device number; every NAME of one report is one number
//   {mm:NAME}    major:minor of a device; the same device as {dev:NAME}
struct Placeholder {
  char kind;  // 'n', 'd' (dev), 'm' (major:minor)
  std::string name;
};

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::regex compile(const std::string& pattern, std::vector<Placeholder>& holes) {
  static const std::regex hole(R"(\{(n|ro|rw|dev:\w+|mm:\w+)\})");
  std::string regex;
  auto at = pattern.cbegin();
  for (std::sregex_iterator it(pattern.begin(), pattern.end(), hole), end; it != end; ++it) {
    regex += escaped(std::string(at, pattern.cbegin() + it->position()));
    const std::string token = (*it)[1];
    if (token == "n") regex += R"(\d+)";
    if (token == "ro") regex += R"(\d*[13579])";
    if (token == "rw") regex += R"(\d*[02468])";
    if (token.rfind("dev:", 0) == 0) {
      regex += R"((\d+))";
      holes.push_back({'d', token.substr(4)});
    }
    if (token.rfind("mm:", 0) == 0) {
      regex += R"((\d+):(\d+))";
      holes.push_back({'m', token.substr(3)});
    }
    at = pattern.cbegin() + it->position() + it->length();
  }
  return std::regex(regex + escaped(std::string(at, pattern.cend())));
}

// Compares a report with its expected lines; devices named alike must agree.
void expectReport(const std::string& report, const Lines& expected) {
  const Lines actual = standins::splitLines(report);
  ASSERT_EQ(actual.size(), expected.size()) << report;
  std::map<std::string, unsigned long long> devices;
  for (size_t index = 0; index < expected.size(); ++index) {
    std::vector<Placeholder> holes;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(actual[index], match, compile(expected[index], holes)))
        << "line " << index + 1 << "\n  actual: " << actual[index]
        << "\nexpected: " << expected[index];
    size_t group = 1;
    for (const Placeholder& hole : holes) {
      unsigned long long device = std::stoull(match[group++]);
      if (hole.kind == 'm') device = makedev(device, std::stoull(match[group++]));
      const auto [known, fresh] = devices.emplace(hole.name, device);
      EXPECT_TRUE(fresh || known->second == device)
          << "device " << hole.name << " differs in line " << index + 1 << ": " << actual[index];
    }
  }
}

// Lines of the report --------------------------------------------------------

const char kByName[] = "/dev/block/platform/msm_sdcc.1/by-name/";

std::string pathLine(const std::string& path, const std::string& state, const std::string& device,
                     const std::string& inode, const std::string& flags) {
  return "PATH=" + path + " state=" + state + " stat=0/0 dev={dev:" + device + "} ino=" + inode +
         " statvfs=0/0 flags={" + flags + "}";
}

std::string missingPath(const std::string& path) {
  return "PATH=" + path + " state=unavailable stat=-1/2 dev=0 ino=0 statvfs=-1/2 flags=0";
}

const std::string kRootPath = pathLine("/", "ro", "root", "1", "ro");

// The optional field of a mount line in the command's namespace, a slave of
// init's, whose mounts are shared: the peer group it receives from.
const std::string kSlave = " master:{n}";
const std::string kRootMount =
    "MOUNTINFO={n} {n} {mm:root} / / ro,relatime" + kSlave + " - tmpfs rootfs ro,mode=755";

// A /system line; `field` is empty for a mount made in the command's own
// namespace, which propagates nowhere.
std::string systemMount(const std::string& mount_options, const std::string& super_options,
                        const std::string& partition = "system",
                        const std::string& device = "sys", const std::string& field = kSlave) {
  return "MOUNTINFO={n} {n} {mm:" + device + "} / /system " + mount_options + ",relatime" + field +
         " - ext4 " + kByName + partition + " " + super_options;
}

// The three path lines of /system: own view state and flags, then init's.
Lines systemPaths(const std::string& own, const std::string& own_flags, const std::string& init,
                  const std::string& init_flags) {
  return {pathLine("/system", own, "sys", "2", own_flags),
          pathLine("/system/bin", own, "sys", "{n}", own_flags),
          pathLine("/proc/1/root/system", init, "sys", "2", init_flags)};
}

const Lines kReadOnlyPaths = systemPaths("ro", "ro", "mixed", "ro");
const std::string kGateId = "GATE_ID={n}:{n}:420 value=65536";

std::string verdict(int all, int self_ro, int pid1_ro, int self_stat_ro, int pid1_stat_ro) {
  return "GATE_SNAPSHOT_RO=" + std::to_string(all) + " self_ro=" + std::to_string(self_ro) +
         " pid1_ro=" + std::to_string(pid1_ro) + " self_stat_ro=" + std::to_string(self_stat_ro) +
         " pid1_stat_ro=" + std::to_string(pid1_stat_ro);
}

// A whole report: opening, handoff, path lines, mount lines, gate lines, closing.
Lines report(const Lines& paths, const Lines& mounts, const Lines& gate, int handoff = 1) {
  Lines lines = {"PROBE=TRV52_READONLY_API19", "OTA_HANDOFF_ARG=" + std::to_string(handoff),
                 kRootPath};
  lines.insert(lines.end(), paths.begin(), paths.end());
  lines.push_back(kRootMount);
  lines.insert(lines.end(), mounts.begin(), mounts.end());
  lines.insert(lines.end(), gate.begin(), gate.end());
  lines.push_back("DONE=TRV52_READONLY_API19");
  return lines;
}

const Lines kSystemReadOnly = {systemMount("ro", "ro")};
const Lines kGateProvesReadOnly = {"GATE_PRESENT=1", kGateId, verdict(1, 1, 1, 1, 1)};

Lines snapshotFails(const std::string& code) {
  return {"GATE_PRESENT=1", kGateId, "GATE_READ_ERROR=" + code + " errno={n}"};
}

// The report with every mount line's optional field as another namespace
// shows it: "shared:{n}" in init's, "" with private propagation.
Lines withField(Lines lines, const std::string& field) {
  for (std::string& line : lines) {
    const size_t at = line.find(kSlave + " - ");
    if (line.rfind("MOUNTINFO=", 0) == 0 && at != std::string::npos)
      line.replace(at, kSlave.size(), field.empty() ? "" : " " + field);
  }
  return lines;
}

struct Scenario {
  std::string name;
  Lines variants;
  Lines expected;
};

const std::vector<Scenario> kScenarios = {
    {"default", {}, report(kReadOnlyPaths, kSystemReadOnly, kGateProvesReadOnly)},
    {"handoff_absent",
     {"no-handoff"},
     report(kReadOnlyPaths, kSystemReadOnly, kGateProvesReadOnly, 0)},
    {"command_in_init_namespace",
     {"init-namespace"},
     withField(report(kReadOnlyPaths, kSystemReadOnly, kGateProvesReadOnly), "shared:{n}")},
    {"command_namespace_private",
     {"command-private"},
     withField(report(kReadOnlyPaths, kSystemReadOnly, kGateProvesReadOnly), "")},

    // The gate section's possible outputs.
    {"gate_absent", {"gate-absent"}, report(kReadOnlyPaths, kSystemReadOnly, {"GATE_PRESENT=0"})},
    {"gate_symlink",
     {"gate-symlink"},
     report(kReadOnlyPaths, kSystemReadOnly, {"GATE_READ_ERROR=vendor_gate_open_failed errno=40"})},
    {"gate_on_tmpfs",
     {"gate-tmpfs"},
     report(kReadOnlyPaths, kSystemReadOnly,
            {"GATE_READ_ERROR=vendor_gate_sysfs_identity_invalid errno={n}"})},
    {"gate_holds_text",
     {"gate-text"},
     report(kReadOnlyPaths, kSystemReadOnly,
            {"GATE_READ_ERROR=vendor_gate_value_invalid errno={n}"})},
    {"gate_read_only",
     {"gate-read-only"},
     report(kReadOnlyPaths, kSystemReadOnly, {"GATE_READ_ERROR=vendor_gate_open_failed errno=13"})},
    {"gate_second_seek_fails",
     {"gate-seek-fails"},
     report(kReadOnlyPaths, kSystemReadOnly,
            {"GATE_PRESENT=1", "GATE_READ_ERROR=vendor_gate_seek_failed errno=5"})},

    // Snapshot failures from the system partition's mount.
    {"system_missing",
     {"system-missing"},
     report(
         {missingPath("/system"), missingPath("/system/bin"), missingPath("/proc/1/root/system")},
         {}, snapshotFails("vendor_gate_system_mount_missing"))},
    {"system_stacked",
     {"system-stacked"},
     report(kReadOnlyPaths, {systemMount("ro", "ro"), systemMount("ro", "ro")},
            snapshotFails("vendor_gate_system_mount_not_unique"))},
    {"system_outside_dev_block",
     {"system-outside-dev-block"},
     report(kReadOnlyPaths,
            {"MOUNTINFO={n} {n} {mm:sys} / /system ro,relatime" + kSlave + " - ext4 /dev/loop{n} ro"},
            snapshotFails("vendor_gate_block_identity_invalid"))},

    // The verdict 0, each of the four values in turn.
    {"system_writable",
     {"system-rw"},
     report(systemPaths("rw", "rw", "rw", "rw"), {systemMount("rw", "rw")},
            {"GATE_PRESENT=1", kGateId, verdict(0, 0, 0, 0, 0)})},
    {"command_remounts_writable",
     {"command-remount-rw"},
     report(systemPaths("rw", "rw", "mixed", "ro"), {systemMount("rw", "rw")},
            {"GATE_PRESENT=1", kGateId, verdict(0, 0, 0, 0, 1)})},
    {"command_mount_writable",
     {"command-bind-rw"},
     report(systemPaths("mixed", "ro", "mixed", "ro"), {systemMount("rw", "ro")},
            {"GATE_PRESENT=1", kGateId, verdict(0, 0, 1, 1, 1)})},
    {"init_remounts_writable",
     {"init-remount-rw"},
     report(systemPaths("mixed", "ro", "rw", "rw"), {systemMount("ro", "rw")},
            {"GATE_PRESENT=1", kGateId, verdict(0, 0, 0, 1, 0)})},
    {"init_mount_writable",
     {"init-bind-rw"},
     report(kReadOnlyPaths, kSystemReadOnly, {"GATE_PRESENT=1", kGateId, verdict(0, 1, 0, 1, 1)})},
    {"command_sees_other_partition",
     {"command-other-image"},
     report({pathLine("/system", "ro", "persist", "2", "ro"), missingPath("/system/bin"),
             pathLine("/proc/1/root/system", "mixed", "sys", "2", "ro")},
            {systemMount("ro", "ro", "persist", "persist", "")},
            {"GATE_PRESENT=1", kGateId, verdict(0, 1, 1, 1, 1)})},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The kernels the device stands for (readonly_device --kernel).
const Lines kKernels = {"current", "3.10", "3.4"};

// What a report becomes on the kernel: 3.4 has no /proc/PID/ns/mnt, so a
// snapshot fails at its first namespace stat, right after the GATE_ID line;
// a gate section that ends earlier stays as it is. 3.10 changes nothing.
Lines onKernel(const Lines& expected, const std::string& kernel) {
  if (kernel != "3.4") return expected;
  Lines lines;
  for (const std::string& line : expected) {
    lines.push_back(line);
    if (line.rfind("GATE_ID=", 0) != 0) continue;
    lines.push_back("GATE_READ_ERROR=vendor_gate_namespace_stat_failed errno=2");
    lines.push_back("DONE=TRV52_READONLY_API19");
    return lines;
  }
  return expected;
}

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
  expectReport(device.out, onKernel(scenario.expected, kernel));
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
      const Lines expected = onKernel(scenario.expected, kernel);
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
  expectReport(device.out, report(kReadOnlyPaths, kSystemReadOnly, kGateProvesReadOnly));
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
       {Lines{"no-such-variant"}, Lines{"--variant"}, Lines{"init-namespace", "command-remount-rw"},
        Lines{"system-missing", "init-bind-rw"}, Lines{"--kernel", "3.2"},
        Lines{"--kernel", "3.4", "--emulator", "qemu-arm"}}) {
    const standins::ProcessResult device = runDevice(arguments);
    EXPECT_EQ(device.status, 2) << arguments[0];
    EXPECT_EQ(device.out, "");
    EXPECT_NE(device.err, "");
  }
}

}  // namespace
