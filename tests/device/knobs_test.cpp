// The simulated device's knobs, seen from the two mount namespaces it makes:
// init's (this test process, PID 1 of its sandbox) and the command's, which
// every program run in the command's place enters; and the older kernels,
// seen from the command's process.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "device.h"
#include "standins.h"

namespace {

using device::Namespaces;

// How many lines of a mount table name a mount point below `dir`.
size_t mountsBelow(const std::string& table, const std::string& dir) {
  size_t count = 0;
  for (const std::string& line : standins::splitLines(table))
    count += line.find(" " + dir + "/") != std::string::npos;
  return count;
}

// The command's mount table, as a program in the command's place reads it.
std::string commandTable(const device::Device& phone) {
  const standins::ProcessResult cat =
      standins::run({"cat", "/proc/self/mountinfo"}, phone.commandPlace());
  EXPECT_EQ(cat.status, 0) << cat.err;
  return cat.out;
}

std::string initTable() { return standins::readFile("/proc/self/mountinfo"); }

TEST(DeviceKnobs, ExtraMountsStandInTheNamespacesAsked) {
  const struct {
    Namespaces where;
    size_t in_init;
    size_t in_command;
  } cases[] = {{Namespaces::Both, 40, 40}, {Namespaces::Init, 40, 0}, {Namespaces::Command, 0, 40}};
  for (const auto& c : cases) {
    device::Description description;
    description.extra_mounts = {40, c.where};
    const device::Device phone(description);
    EXPECT_EQ(mountsBelow(initTable(), device::kExtraMountsDir), c.in_init)
        << static_cast<int>(c.where);
    EXPECT_EQ(mountsBelow(commandTable(phone), device::kExtraMountsDir), c.in_command)
        << static_cast<int>(c.where);
  }
  EXPECT_EQ(mountsBelow(initTable(), device::kExtraMountsDir), 0u) << "taken apart again";
}

TEST(DeviceKnobs, SharedMountsPropagateBothWaysAndNothingElseDoes) {
  device::Description description;
  description.shared_mounts = true;
  const device::Device phone(description);
  const std::string shared = device::kSharedMountsDir;
  standins::makeDirs(shared + "/from-init");
  standins::makeDirs(shared + "/from-command");
  standins::makeDirs("/tmp/private");  // the root is read-only, as a phone's
  {
    const standins::Mount from_init = standins::mountTmpfs(shared + "/from-init");
    const standins::Mount private_one = standins::mountTmpfs("/tmp/private");
    const standins::ProcessResult mounted = standins::run(
        {"mount", "-t", "tmpfs", "command", shared + "/from-command"}, phone.commandPlace());
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    const std::string command = commandTable(phone);
    EXPECT_EQ(mountsBelow(command, shared), 2u) << command;
    EXPECT_EQ(mountsBelow(command, "/tmp/private"), 0u);
    EXPECT_EQ(mountsBelow(initTable(), shared), 2u);
    umount2((shared + "/from-command").c_str(), MNT_DETACH);
  }
  EXPECT_EQ(mountsBelow(commandTable(phone), shared), 0u) << "unmounts propagate as well";
}

TEST(DeviceKnobs, TheCommandsNamespaceIsMadeOnceAndKeptApartFromInits) {
  const device::Device phone{device::Description{}};
  const std::string first = commandTable(phone);
  standins::makeDirs("/tmp/later");
  const standins::Mount later = standins::mountTmpfs("/tmp/later");
  EXPECT_EQ(commandTable(phone), first) << "a later mount in init's namespace stays there";
}

TEST(DeviceKnobs, TheRootIsReadOnlyUntilTheDeviceIsTakenApart) {
  {
    const device::Device phone{device::Description{}};
    EXPECT_NE(mkdir("/made-on-the-phone", 0755), 0);
    EXPECT_EQ(errno, EROFS);
    const standins::ProcessResult made =
        standins::run({"mkdir", "/made-by-the-command"}, phone.commandPlace());
    EXPECT_NE(made.status, 0) << "the command's root is read-only too";
  }
  EXPECT_EQ(mkdir("/made-after", 0755), 0) << "writable again for the next device";
  rmdir("/made-after");
}

// The command on an older kernel: later calls answer ENOSYS, and on 3.4 the
// namespace files are gone for the command alone, not for init (this
// process) nor for the inspected process as the command sees it.
TEST(DeviceKernels, OlderKernelsRefuseLaterCallsAndHideNamespaceFilesFromTheCommandOnly) {
  const struct {
    device::Kernel kernel;
    const char* answers;
  } cases[] = {
      {device::Kernel::Current,
       "getrandom=ok kcmp=ok vm_writev=ok self_ns=ok pid1_ns=ok pid_ns=ok\n"},
      {device::Kernel::Linux3_10,
       "getrandom=ENOSYS kcmp=ok vm_writev=ok self_ns=ok pid1_ns=ok pid_ns=ok\n"},
      {device::Kernel::Linux3_4,
       "getrandom=ENOSYS kcmp=ENOSYS vm_writev=ok self_ns=ENOENT pid1_ns=ENOENT pid_ns=ok\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(device::kernelName(c.kernel));
    device::Description description;
    description.kernel = c.kernel;
    const device::Device phone(description);
    for (int run = 0; run < 2; ++run) {  // nothing of the first run stays behind
      const device::Outcome outcome = phone.run({KERNEL_CALLS_BIN, "", false});
      EXPECT_EQ(outcome.result.status, 0) << outcome.result.err;
      EXPECT_EQ(outcome.result.out, c.answers);
    }
    struct stat status {};
    EXPECT_EQ(stat("/proc/self/ns/mnt", &status), 0) << "init keeps its namespace files";
    EXPECT_EQ(stat("/proc/1/ns/mnt", &status), 0);
    const std::string table = commandTable(phone);
    EXPECT_EQ(table.find("/ns "), std::string::npos) << "the command's namespace is left as it was";
  }
}

}  // namespace
