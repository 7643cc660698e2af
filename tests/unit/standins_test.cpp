// The sandbox and the device stand-ins behave as the other suites rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>

#include "other_user.h"
#include "standins.h"

namespace {

using standins::GateKind;

// PID 1 alone would not show that /proc was mounted afresh: with the host's /proc still in place,
// /proc/1 would be the host's init. Comparing the command lines of entry 1 and of self catches
// that.
TEST(Sandbox, TestProcessIsInitOfAFreshSystem) {
  EXPECT_EQ(getpid(), 1);
  EXPECT_EQ(standins::readFile("/proc/1/cmdline"), standins::readFile("/proc/self/cmdline"));
  EXPECT_EQ(standins::run({"ls", "-A", "/sys/class/net"}).out, "lo\n");
  // ls sorts the folders it is given, so /data is printed first although /system is named first. A
  // heading with nothing under it is an empty folder.
  EXPECT_EQ(standins::run({"ls", "-A", "/system", "/data", "/dev/block"}).out,
            "/data:\n\n/dev/block:\n\n/system:\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(access(cwd, R_OK), 0) << cwd;
}

// The errno matters as much as the failure. EROFS can only come from a read-only mount, while a
// missing folder would give ENOENT and a permission problem EACCES. Clearing errno first keeps a
// value left by an earlier call from passing.
TEST(Sandbox, HostFilesCannotBeChanged) {
  // The host's programs and this checkout, wherever it lies: /work need not exist.
  for (const std::string dir : {"/usr", "/etc", CORPUS_DIR}) {
    const std::string path = dir + "/sandbox-probe";
    errno = 0;
    EXPECT_LT(open(path.c_str(), O_WRONLY | O_CREAT, 0600), 0) << path;
    EXPECT_EQ(errno, EROFS) << path;
  }
  struct statvfs fs {};
  // The counterpart to the refusals above: /tmp has to stay writable, or a sandbox with everything
  // read-only would pass as well.
  ASSERT_EQ(statvfs("/tmp", &fs), 0);
  EXPECT_EQ(fs.f_flag & ST_RDONLY, 0u);
  // A fresh /tmp: it shows only the checkout this test runs from, if that
  // lies below the host's /tmp.
  char cwd[PATH_MAX] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  // From /tmp/co/build the slash is found at 7, so two characters from 5 on give "co". From
  // /tmp/co no further slash is found, and the huge count that results is cut at the end of the
  // string, again giving "co". Outside /tmp the listing must be empty.
  const std::string exposed =
      here.rfind("/tmp/", 0) == 0 ? here.substr(5, here.find('/', 5) - 5) + "\n" : "";
  EXPECT_EQ(standins::run({"ls", "-A", "/tmp"}).out, exposed);
}

// The first component of an absolute path.
std::string topName(const std::string& path) { return path.substr(1, path.find('/', 1) - 1); }

TEST(Sandbox, RootHoldsOnlyWhatIsDerivedAndScratchIsPrivate) {
  // Its own folders, the host's program folders, and the top folders of the
  // working directory and of this program: no folder named for one machine.
  char cwd[PATH_MAX] = {};
  char program[PATH_MAX] = {};
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // readlink writes no terminating NUL. The zeroed buffer and the byte held back from its size
  // supply one, which topName's string conversion depends on.
  ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
  const std::set<std::string> derived = {
      "proc", "sys", "dev", "tmp", "system", "data", "usr", "etc", "bin", "sbin",
      "lib",  "lib32", "lib64", "libx32", topName(cwd), topName(program)};
  // The check runs one way: whatever lies in / must be in the set, but a name in the set may be
  // absent, as lib32 is on many systems.
  for (const std::string& entry : standins::splitLines(standins::run({"ls", "-A", "/"}).out))
    EXPECT_EQ(derived.count(entry), 1u) << "/" << entry << " is not derived";
  // The caller's TMPDIR is the host's; here scratch goes to the private /tmp.
  ASSERT_NE(getenv("TMPDIR"), nullptr);
  EXPECT_STREQ(getenv("TMPDIR"), "/tmp");
}

// One process run is checked per property: separate output streams and exit code, user id,
// standard input, time limit, a program that does not exist, and the splitting of an emulator
// prefix.
TEST(Run, CapturesOutputsStatusIdentityAndTimeout) {
  const auto shell = [](const std::string& script, standins::RunOptions options = {}) {
    return standins::run({"sh", "-c", script}, options);
  };
  const standins::ProcessResult both = shell("printf out; printf err >&2; exit 3");
  EXPECT_EQ(both.out, "out");
  EXPECT_EQ(both.err, "err");
  EXPECT_EQ(both.status, 3);
  standins::RunOptions as_nobody;
  as_nobody.uid = 65534;
  EXPECT_EQ(shell("id -ru", as_nobody).out, "65534\n");
  // The uid set above stays in these options, so this run shows that input also reaches a process
  // of another user.
  as_nobody.input = "fed";
  EXPECT_EQ(shell("cat", as_nobody).out, "fed");
  standins::RunOptions short_fuse;
  short_fuse.timeout_seconds = 1;
  // The sleep outlasts the one-second limit by far. A killed run reports -1, which no exit code
  // from 0 to 255 can be mistaken for.
  const standins::ProcessResult killed = shell("sleep 30", short_fuse);
  EXPECT_TRUE(killed.timed_out);
  EXPECT_EQ(killed.status, -1);
  // A program that cannot be started is reported as status 127, as a shell does it, and not by an
  // exception.
  EXPECT_EQ(standins::run({"/nonexistent/program"}).status, 127);
  // The leading blank and the double blank must not produce empty words, and the program's own
  // words follow those of the emulator.
  EXPECT_EQ(standins::withEmulator(" qemu-arm  -L /x", {"p"}),
            (std::vector<std::string>{"qemu-arm", "-L", "/x", "p"}));
}

// The build's folders may be closed to other users: another user runs copies
// of the launch's files, KitKat's starter with copies of the folders it opens.
TEST(OtherUserLaunch, AnotherUserRunsCopiesOfWhatLiesInAClosedFolder) {
  const standins::TempDir closed;  // mode 0700, like a checkout in root's home
  const std::string starter = closed.path() + "/kitkat_start";
  // The script prints one file from each folder and then its real user id, so the single output
  // line at the end proves that both folders and the new identity arrived.
  standins::writeFile(starter, "#!/bin/sh\ncat \"$KITKAT_SYSTEM_DIR/bin/linker\" "
                      "\"$KITKAT_TEST_DIR/property-area\"; id -ru\n", 0755);
  standins::makeDirs(closed.path() + "/system/bin");
  standins::makeDirs(closed.path() + "/test");
  standins::writeFile(closed.path() + "/system/bin/linker", "linker ");
  standins::writeFile(closed.path() + "/test/property-area", "area ");
  ASSERT_EQ(setenv("KITKAT_SYSTEM_DIR", (closed.path() + "/system").c_str(), 1), 0);
  ASSERT_EQ(setenv("KITKAT_TEST_DIR", (closed.path() + "/test").c_str(), 1), 0);
  standins::RunOptions as_nobody;
  as_nobody.uid = 65534;
  // The control: run directly from the closed folder, the same words must fail, or the success of
  // the copied launch below would prove nothing.
  EXPECT_FALSE(othersReach(starter));
  EXPECT_NE(standins::run({"/usr/bin/env", starter}, as_nobody).status, 0);
  // The variables have to be set while the launch is built and are gone before it runs. The script
  // can therefore learn its folders only from what the launch itself passes on.
  const OtherUserLaunch launch({"/usr/bin/env", starter});
  unsetenv("KITKAT_SYSTEM_DIR");
  unsetenv("KITKAT_TEST_DIR");
  EXPECT_EQ(launch.words()[0], "/usr/bin/env");  // others reach it: not copied
  EXPECT_NE(launch.words()[1], starter);
  const standins::ProcessResult result = standins::run(launch.words(), launch.options(65534, 65534));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "linker area 65534\n");
}

TEST(InChild, MountsStayInTheChildsNamespace) {
  const standins::ChildReport child = standins::inChild([](std::string& text) {
    standins::Mount scratch = standins::mountTmpfs("/system");
    text = standins::readFile("/proc/self/mountinfo");
    return 7;
  });
  EXPECT_EQ(child.status, 7);
  // The blanks on both sides make this a match of the whole mount point field; /system/bin would
  // not count.
  EXPECT_NE(child.text.find(" /system "), std::string::npos);
  EXPECT_EQ(standins::readFile("/proc/self/mountinfo").find(" /system "), std::string::npos);
  // An exception thrown in the child does not reach the parent as one; its message arrives as the
  // report's text.
  EXPECT_EQ(standins::inChild([](std::string&) -> int { throw std::runtime_error("no"); }).text,
            "no");
}

// The samples cover what a plain list of words would lose: text without any NUL in it, and an
// empty argument between two others. The comparison is byte for byte, NULs included.
TEST(StandIn, ShowsExactlyTheGivenCommandLine) {
  for (const std::string& cmdline :
       {standins::nulJoined({"init", "--ota-handoff"}), std::string("--ota-handoff"),
        standins::nulJoined({"a", "", "b"})}) {
    standins::StandIn process(cmdline);
    EXPECT_EQ(standins::readFile("/proc/" + std::to_string(process.pid()) + "/cmdline"), cmdline);
  }
}

TEST(Image, ReadOnlyExt4OnARootOwnedBlockNode) {
  standins::makeExt4Image("/tmp/system.img", {8, {"bin"}, {{"bin/sh", "#!"}}});
  standins::LoopDevice loop("/tmp/system.img");
  // The tmpfs must be in place before the node is made, since mounting it later would hide the
  // node. Locals are destroyed in reverse order, so the /system mount goes before /dev/block and
  // the loop device.
  standins::Mount dev_block = standins::mountTmpfs("/dev/block");
  const std::string node = "/dev/block/platform/msm_sdcc.1/mmcblk0p1";
  standins::makeBlockNode(node, loop.rdev());
  standins::makeSymlink(node, "/dev/block/platform/msm_sdcc.1/by-name/system");
  standins::Mount system =
      standins::mountExt4("/dev/block/platform/msm_sdcc.1/by-name/system", "/system");
  EXPECT_EQ(standins::readFile("/system/bin/sh"), "#!");
  struct statvfs fs {};
  ASSERT_EQ(statvfs("/system/bin", &fs), 0);
  EXPECT_NE(fs.f_flag & ST_RDONLY, 0u);
  // For device 7:0 this is " 7:0 / /system ro": number, root, mount point and the start of the
  // per-mount options in one piece, so all four must stand on the same line.
  const std::string expected = " " + standins::deviceText(loop.rdev()) + " / /system ro";
  EXPECT_NE(standins::readFile("/proc/self/mountinfo").find(expected), std::string::npos);
}

struct GateCase {
  GateKind kind;
  bool sysfs;  // the path reaches a sysfs attribute
  bool link;   // the path itself is a symbolic link
  bool present;
};

TEST(GateNode, EveryKindLooksAsNamed) {
  for (const GateCase& c : std::vector<GateCase>{{GateKind::Mtu, true, false, true},
                                                 {GateKind::Operstate, true, false, true},
                                                 {GateKind::Address, true, false, true},
                                                 {GateKind::Symlink, true, true, true},
                                                 {GateKind::PlainFile, false, false, true},
                                                 {GateKind::Absent, false, false, false}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    standins::GateNode gate(c.kind, "5\n");
    struct stat named {};
    // lstat looks at the path itself and statfs at what it leads to. That is how the Symlink case
    // can be a link and still count as lying on sysfs.
    ASSERT_EQ(lstat(standins::kGatePath, &named) == 0, c.present);
    if (!c.present) continue;
    EXPECT_EQ(S_ISLNK(named.st_mode), c.link);
    struct statfs fs {};
    ASSERT_EQ(statfs(standins::kGatePath, &fs), 0);
    EXPECT_EQ(fs.f_type == 0x62656572, c.sysfs);
  }
  // The loop's nodes are gone by now, each destroyed at the end of its round, so the path is free
  // again. This one must follow the live value: a new loopback MTU shows up in the next read.
  standins::GateNode gate(GateKind::Mtu);
  standins::setLoopbackMtu(1500);
  EXPECT_EQ(standins::readFile(standins::kGatePath), "1500\n");
  // Puts the usual loopback MTU back for later tests. The check above is an EXPECT, so this line
  // runs even when it fails.
  standins::setLoopbackMtu(65536);
}

}  // namespace
