// pathState against real mounts made in the test's private mount namespace:
// the process's own mount table weighed against statvfs on the path.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <ostream>
#include <string>
#include <vector>

#include "mount_readonly_proof.h"
#include "state_print.h"
#include "standins.h"

namespace {

using mount_readonly_proof::pathState;
using mount_readonly_proof::State;

struct PathCase {
  std::string path;
  State expected;
};

void checkPaths(const std::vector<PathCase>& cases) {
  for (const PathCase& c : cases) {
    EXPECT_EQ(pathState(c.path), c.expected) << "path \"" << c.path << "\"";
  }
}

TEST(PathState, TmpfsMountsBindsAndLinks) {
  standins::TempDir base;
  const std::string b = base.path();
  for (const char* dir : {"/rw", "/ro", "/bind", "/stack", "/sp ace"}) standins::makeDirs(b + dir);

  std::vector<standins::Mount> mounts;
  mounts.push_back(standins::mountTmpfs(b + "/rw"));
  standins::makeDirs(b + "/rw/dir");
  mounts.push_back(standins::mountTmpfs(b + "/ro"));
  standins::makeDirs(b + "/ro/sub");
  standins::makeSymlink(b + "/rw", b + "/ro/out");  // leads from the read-only mount out
  standins::makeSymlink(b + "/ro", b + "/rw/in");   // leads into the read-only mount
  standins::remountSuperblock(b + "/ro", true);
  mounts.push_back(standins::bindMount(b + "/rw", b + "/bind", true));
  mounts.push_back(standins::mountTmpfs(b + "/stack"));
  mounts.emplace_back("tmpfs", b + "/stack", "tmpfs", MS_RDONLY);
  mounts.emplace_back("tmpfs", b + "/sp ace", "tmpfs", MS_RDONLY);
  mounts.emplace_back("tmpfs", "/system", "tmpfs", MS_RDONLY);

  checkPaths({
      {b + "/rw", State::ReadWrite},
      {b + "/rw/dir", State::ReadWrite},
      {b + "/rw/missing", State::Unavailable},
      {b + "/ro", State::ReadOnly},
      {b + "/ro/sub", State::ReadOnly},
      {b + "/ro/missing", State::Unavailable},
      {b + "/ro/missing/deeper", State::Unavailable},
      // The table judges the text of the path, statvfs the place a link leads to.
      {b + "/ro/out/dir", State::Mixed},
      {b + "/rw/in/sub", State::Mixed},
      // Read-only per mount over a writable superblock.
      {b + "/bind", State::Mixed},
      {b + "/bind/dir", State::Mixed},
      // A writable tmpfs with a read-only one stacked on it: two lines.
      {b + "/stack", State::Mixed},
      // Escaped as /sp\040ace in the table, so /tmp decides; statvfs sees read-only.
      {b + "/sp ace", State::Mixed},
      {"/system", State::ReadOnly},
      {"/system/bin", State::Unavailable},
      // Through init's root (the test process is PID 1): the table's /proc mount
      // decides, statvfs sees what lies at the end of the path.
      {"/proc/1/root/system", State::Mixed},
      {"/proc/1/root" + b + "/rw", State::ReadWrite},
      {"relative/path", State::Unavailable},
      {"", State::Unavailable},
  });
}

TEST(PathState, SuperblockAndPerMountFlagsOfExt4) {
  standins::TempDir base;
  const std::string b = base.path();
  standins::makeExt4Image(b + "/system.img", {8, {"bin"}, {{"build.prop", "ro.x=1\n"}}});
  standins::LoopDevice loop(b + "/system.img", true);
  standins::makeDirs(b + "/ro");
  standins::makeDirs(b + "/rw");
  std::vector<standins::Mount> mounts;
  mounts.push_back(standins::mountExt4(loop.path(), b + "/ro", true));
  // The same superblock once more, writable per mount; the superblock stays read-only.
  mounts.push_back(standins::bindMount(b + "/ro", b + "/rw", false));
  standins::remountPerMount(b + "/rw", false);

  checkPaths({
      {b + "/ro", State::ReadOnly},
      {b + "/ro/bin", State::ReadOnly},
      {b + "/ro/build.prop", State::ReadOnly},
      {b + "/ro/absent", State::Unavailable},
      {b + "/rw/bin", State::Mixed},
  });
}

// The table read is always the caller's own; statvfs through /proc/1/root
// looks at init's (here the test process's) filesystem.
TEST(PathState, OwnTableAndInitsRootInAnotherNamespace) {
  const standins::ChildReport child = standins::inChild([](std::string& text) {
    standins::Mount system("tmpfs", "/system", "tmpfs", MS_RDONLY);
    text = std::to_string(static_cast<int>(pathState("/system"))) + " " +
           std::to_string(static_cast<int>(pathState("/proc/1/root/system")));
    return 0;
  });
  ASSERT_EQ(child.status, 0) << child.text;
  EXPECT_EQ(child.text, std::to_string(static_cast<int>(State::ReadOnly)) + " " +
                            std::to_string(static_cast<int>(State::ReadWrite)));
}

}  // namespace
