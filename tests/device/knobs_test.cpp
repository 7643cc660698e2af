// The simulated device's knobs, seen from the two mount namespaces it makes:
// init's (this test process, PID 1 of its sandbox) and the command's, which
// every program run in the command's place enters, and how mounts propagate
// between them; and the older kernels, seen from the command's process.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "device.h"
#include "standins.h"

namespace {

using device::CommandNamespace;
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
    description.command_namespace = CommandNamespace::Slave;
    description.extra_mounts = {40, c.where};
    const device::Device phone(description);
    EXPECT_EQ(mountsBelow(initTable(), device::kExtraMountsDir), c.in_init)
        << static_cast<int>(c.where);
    EXPECT_EQ(mountsBelow(commandTable(phone), device::kExtraMountsDir), c.in_command)
        << static_cast<int>(c.where);
  }
  EXPECT_EQ(mountsBelow(initTable(), device::kExtraMountsDir), 0u) << "taken apart again";
}

// The mount point of a mount table's line (its fifth word); "" when it has none.
std::string pointOf(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  for (int index = 0; index <= 4; ++index)
    if (!(words >> word)) return "";
  return word;
}

// The optional fields of the line of the mount at `point` ("shared:N",
// "master:N", or nothing); "none" when no line has that mount point.
std::string fieldsOf(const std::string& table, const std::string& point) {
  for (const std::string& line : standins::splitLines(table)) {
    if (pointOf(line) != point) continue;
    std::istringstream words(line);
    std::string word;
    std::vector<std::string> fields;
    for (int index = 0; words >> word && word != "-"; ++index) {
      if (index >= 6) fields.push_back(word);
    }
    if (word != "-") continue;
    std::string joined;
    for (const std::string& field : fields) joined += (joined.empty() ? "" : " ") + field;
    return joined;
  }
  return "none";
}

bool shows(const std::string& table, const std::string& point) {
  return fieldsOf(table, point) != "none";
}

// How many lines of a mount table have exactly `point` as their mount point.
size_t mountsAt(const std::string& table, const std::string& point) {
  size_t count = 0;
  for (const std::string& line : standins::splitLines(table)) count += pointOf(line) == point;
  return count;
}

// Init's mounts are shared once the root is read-only; the command's
// namespace receives from init's peer groups (master:N, the N of init's
// shared:N), shows no field with private propagation, and is init's own by
// default.
TEST(DevicePropagation, MountLinesCarryTheFieldsOfAPhonesTables) {
  const struct {
    CommandNamespace kind;
    const char* command_field;  // "master" or "shared" followed by init's N, or ""
  } cases[] = {{CommandNamespace::Slave, "master"},
               {CommandNamespace::Private, ""},
               {CommandNamespace::Init, "shared"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    device::Description description;
    description.command_namespace = c.kind;
    const device::Device phone(description);
    const std::string init = initTable();
    const std::string command = commandTable(phone);
    for (const char* point : {"/", "/system", "/data", "/proc"}) {
      const std::string shared = fieldsOf(init, point);
      ASSERT_EQ(shared.rfind("shared:", 0), 0u) << point << ": " << shared;
      const std::string group = shared.substr(7);
      const std::string expected = *c.command_field ? c.command_field + (":" + group) : "";
      EXPECT_EQ(fieldsOf(command, point), expected) << point;
    }
  }
}

// Where a mount made in one namespace shows, for each propagation of the
// command's: init's mounts reach a slave, never a private copy; the
// command's reach init's only under /mnt/shared; unmounts go the same ways.
// One program in the command's place mounts, the next one sees it: the
// namespace is made once.
TEST(DevicePropagation, MountsReachTheNamespacesAPhoneSendsThemTo) {
  const std::string shared = device::kSharedMountsDir;
  for (const CommandNamespace kind : {CommandNamespace::Slave, CommandNamespace::Private}) {
    SCOPED_TRACE(kind == CommandNamespace::Slave ? "slave" : "private");
    device::Description description;
    description.command_namespace = kind;
    description.shared_mounts = true;
    const device::Device phone(description);
    // Mount points in /tmp: the root is read-only, as a phone's.
    const struct {
      std::string point;
      bool by_init;
      bool in_init;
      bool in_command;
    } cases[] = {
        {shared + "/from-init", true, true, true},
        {shared + "/from-command", false, true, true},
        {"/tmp/from-init", true, true, kind == CommandNamespace::Slave},
        {"/tmp/from-command", false, false, true},
    };
    std::vector<standins::Mount> by_init;
    for (const auto& c : cases) {
      standins::makeDirs(c.point);
      if (c.by_init) {
        by_init.push_back(standins::mountTmpfs(c.point));
        continue;
      }
      const standins::ProcessResult mounted =
          standins::run({"mount", "-t", "tmpfs", "command", c.point}, phone.commandPlace());
      ASSERT_EQ(mounted.status, 0) << mounted.err;
    }
    const std::string init = initTable();
    const std::string command = commandTable(phone);
    EXPECT_EQ(mountsAt(init, shared), 1u) << init;
    EXPECT_EQ(mountsAt(command, shared), 1u) << "the copy stands in the original's place:\n"
                                             << command;
    for (const auto& c : cases) {
      EXPECT_EQ(shows(init, c.point), c.in_init) << c.point << " in init's table";
      EXPECT_EQ(shows(command, c.point), c.in_command) << c.point << " in the command's table";
    }
    by_init.clear();
    for (const auto& c : cases) {
      if (!c.by_init) standins::run({"umount", c.point}, phone.commandPlace());
    }
    for (const auto& c : cases) {
      EXPECT_FALSE(shows(initTable(), c.point)) << c.point << " unmounted, in init's table";
      EXPECT_FALSE(shows(commandTable(phone), c.point)) << c.point << " unmounted, the command's";
    }
  }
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
  EXPECT_EQ(fieldsOf(initTable(), "/"), "") << "private again for the next device";
}

// The device builds every description but those it cannot: the command's
// /system can differ only in a mount namespace of its own (not init's, the
// default), whatever its propagation, and a missing /system is neither
// remounted nor replaced.
TEST(DeviceDescription, RefusesOnlyWhatCannotBeBuilt) {
  const struct {
    std::vector<std::string> variants;
    bool built;
  } cases[] = {
      {{"command-slave", "command-remount-rw"}, true},
      {{"command-private", "command-remount-rw"}, true},
      {{"command-private", "command-bind-rw"}, true},
      {{"command-private", "command-other-image"}, true},
      {{"system-missing", "init-bind-rw"}, false},
  };
  for (const auto& c : cases) {
    device::Description description;
    std::string named;
    for (const std::string& variant : c.variants) {
      ASSERT_TRUE(device::applyVariant(variant, description)) << variant;
      named += " " + variant;
    }
    EXPECT_EQ(device::conflict(description).empty(), c.built)
        << named << ": " << device::conflict(description);
  }
  device::Description in_init;  // the variants move the command out of init's namespace
  in_init.command_remount = device::Remount::Full;
  EXPECT_NE(device::conflict(in_init), "") << "the command's /system changed in init's namespace";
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
