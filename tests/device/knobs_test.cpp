// The simulated device's knobs, seen from the two mount namespaces it makes:
// init's (this test process, PID 1 of its sandbox) and the command's, which
// every program run in the command's place enters.
#include <gtest/gtest.h>
#include <sys/mount.h>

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
  standins::makeDirs("/mnt/private");
  {
    const standins::Mount from_init = standins::mountTmpfs(shared + "/from-init");
    const standins::Mount private_one = standins::mountTmpfs("/mnt/private");
    const standins::ProcessResult mounted = standins::run(
        {"mount", "-t", "tmpfs", "command", shared + "/from-command"}, phone.commandPlace());
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    const std::string command = commandTable(phone);
    EXPECT_EQ(mountsBelow(command, shared), 2u) << command;
    EXPECT_EQ(mountsBelow(command, "/mnt/private"), 0u);
    EXPECT_EQ(mountsBelow(initTable(), shared), 2u);
    umount2((shared + "/from-command").c_str(), MNT_DETACH);
  }
  EXPECT_EQ(mountsBelow(commandTable(phone), shared), 0u) << "unmounts propagate as well";
}

TEST(DeviceKnobs, TheCommandsNamespaceIsMadeOnceAndKeptApartFromInits) {
  const device::Device phone{device::Description{}};
  const std::string first = commandTable(phone);
  standins::makeDirs("/mnt/later");
  const standins::Mount later = standins::mountTmpfs("/mnt/later");
  EXPECT_EQ(commandTable(phone), first) << "a later mount in init's namespace stays there";
}

}  // namespace
