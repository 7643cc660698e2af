// The system partition's mount as one mount table shows it: the strict line
// scan and the proof of the block device behind /system, with real device
// nodes made on a tmpfs over /dev/block (option lists: gate_text_test.cpp).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "standins.h"
#include "vendor_remount_gate.h"

namespace {

namespace gate = vendor_remount_gate::detail;

// ------------------------------------------------------------- systemView

// What systemView made of a text: the error code (empty when it returned),
// errno right after it and the view.
struct Outcome {
  std::string code;
  // Stays 0 when systemView returns, so it says something only together with a non-empty code.
  int error = 0;
  gate::View view;
};

// Only runtime_error becomes an outcome. An exception of another type leaves this function and
// fails the test that called it.
Outcome viewOf(const std::string& text) {
  Outcome outcome;
  try {
    outcome.view = gate::systemView(text);
  } catch (const std::runtime_error& raised) {
    // errno is saved before the message is copied, because the string may allocate memory and that
    // may change errno.
    outcome.error = errno;
    outcome.code = raised.what();
  }
  return outcome;
}

// Every "{a}" in text replaced by b.
std::string replaced(std::string text, const std::string& a, const std::string& b) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // placeholder cannot make the loop endless.
  for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
    text.replace(at, a.size(), b);
  return text;
}

// The number the next new descriptor gets.
int nextFd() {
  // dup returns the lowest free number, and closing it frees that number again. If 5 is returned
  // before a call and 6 after it, the call left descriptor 5 open.
  const int fd = dup(2);
  close(fd);
  return fd;
}

// Reports whether a path's inode was opened since the watch began.
class OpenWatch {
 public:
  // Without IN_NONBLOCK, opened() would hang whenever nothing had been opened; with it the read
  // fails at once and counts as "not opened".
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // The watch sits on the inode, and links in the path are followed, so an open through any
    // other name of the same node is seen too.
    if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("inotify watch " + path);
  }
  ~OpenWatch() { close(fd_); }
  // A copy would hold the same descriptor, and both destructors would close it.
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool opened() const {
    char events[4096];
    // Reading uses the events up, so a second call reports only what was opened after the first.
    return read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// An ext4 image on a loop device, its node made by mknod on a tmpfs over
// /dev/block, plus nodes and links around it.
class SystemView : public ::testing::Test {
 protected:
  // The image is made inside dir_ and the loop device is set up from the image, so the order in
  // which the members are declared below is also the order needed here. The nodes come last, on
  // top of the mounted tmpfs.
  SystemView() : image_(makeImage(dir_)), loop_(image_), block_(standins::mountTmpfs("/dev/block")) {
    standins::makeBlockNode("/dev/block/system", loop_.rdev());
    standins::makeSymlink("../system", "/dev/block/by-name/system");
    // These two nodes carry the loop device's own number and differ from the good one only in
    // owner or group, so a different verdict on them can only come from that.
    standins::makeBlockNode("/dev/block/foreign", loop_.rdev(), 1000, 0);
    standins::makeBlockNode("/dev/block/group", loop_.rdev(), 0, 1000);
    standins::writeFile("/dev/block/plain", "");
    makeCharNode("/dev/block/null", makedev(1, 3));
    standins::makeSymlink("missing", "/dev/block/dangling");
    // A name below /dev/block that leads out of it; the link after it does the reverse. Together
    // they show whether the name or its target is judged.
    standins::makeSymlink(loop_.path(), "/dev/block/by-name/outside");
    standins::makeSymlink("/dev/block/system", dir_.path() + "/to-system");
    // The folder's name merely begins with /dev/block, so a prefix comparison that ignores the
    // following slash would accept this node.
    standins::makeBlockNode("/dev/blocky/system", loop_.rdev());
  }
  ~SystemView() override {
    // /dev/blocky lies beside the tmpfs, not on it, and does not vanish with that mount. Left
    // behind, the node would be in the way of the next test's fixture. The folder must be empty
    // before rmdir can remove it.
    unlink("/dev/blocky/system");
    rmdir("/dev/blocky");
  }

  // Static, because it runs while the members are still being initialised and may use only the
  // finished dir_ it is handed.
  static std::string makeImage(const standins::TempDir& dir) {
    const std::string image = dir.path() + "/system.img";
    standins::makeExt4Image(image);
    return image;
  }

  static void makeCharNode(const std::string& path, dev_t rdev) {
    if (mknod(path.c_str(), S_IFCHR | 0600, rdev) != 0) throw std::runtime_error("mknod " + path);
  }

  // text with {dev} as the loop device's number and {src} as its node.
  std::string table(const std::string& text) const {
    // Only these two exact placeholders are filled in; {source}, used by a later test, passes
    // through untouched.
    return replaced(replaced(text, "{dev}", standins::deviceText(loop_.rdev())), "{src}",
                    "/dev/block/system");
  }

  standins::TempDir dir_;
  std::string image_;
  standins::LoopDevice loop_;
  standins::Mount block_;
};

const char kRoot[] = "22 1 0:21 / / rw,relatime - tmpfs tmpfs rw,size=1024k\n";
const char kProc[] = "23 22 0:5 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n";
const char kSystem[] =
    "36 22 {dev} / /system ro,relatime shared:7 - ext4 {src} ro,seclabel,data=ordered\n";
// A near miss: same device and source as the system line, but mounted at /system/bin. It must
// neither count as the system mount nor make it ambiguous.
const char kBin[] = "40 36 {dev} /bin /system/bin ro,relatime - ext4 {src} ro\n";

// The expected flags show the form a view has: ro and rw are taken out and the rest is sorted, so
// "ro,seclabel,data=ordered" becomes "data=ordered,seclabel". readonly is true only where both
// option lists say ro.
TEST_F(SystemView, TakesTheOneSystemLine) {
  const std::string system = kSystem;
  const std::string unterminated = system.substr(0, system.size() - 1);
  const struct {
    const char* name;
    std::string text;
    std::string flags;
    std::string super_flags;
    bool readonly;
  } cases[] = {
      {"alone", system, "relatime", "data=ordered,seclabel", true},
      {"without a final newline", unterminated, "relatime", "data=ordered,seclabel", true},
      {"among other lines", kRoot + system + kBin + kProc, "relatime", "data=ordered,seclabel",
       true},
      {"last, without a final newline", kRoot + (kProc + unterminated), "relatime",
       "data=ordered,seclabel", true},
      {"without optional fields", "36 22 {dev} / /system ro - ext4 {src} ro\n", "", "", true},
      {"with three optional fields",
       "36 22 {dev} / /system ro,noatime shared:7 master:1 propagate_from:1 - ext4 {src} ro\n",
       "noatime", "", true},
      {"tabs and runs of blanks", "36\t22  {dev}\t/ /system ro  - ext4\t{src}  ro\n", "", "", true},
      // A carriage return is a byte a path can hold raw, not a break between words.
      {"carriage return in another mount's root",
       kRoot + ("30 22 0:5 /mnt/X\r/system /mnt/t rw - tmpfs tmpfs rw\n" + system), "relatime",
       "data=ordered,seclabel", true},
      {"another mount point ending in a hyphen",
       kRoot + ("21 22 0:5 / /mnt/a- rw - tmpfs tmpfs rw\n" + system), "relatime",
       "data=ordered,seclabel", true},
      {"words after the superblock options", "36 22 {dev} / /system ro - ext4 {src} ro extra\n", "",
       "", true},
      {"per-mount rw", "36 22 {dev} / /system rw,nodev - ext4 {src} ro\n", "nodev", "", false},
      {"superblock rw", "36 22 {dev} / /system ro - ext4 {src} rw,seclabel\n", "", "seclabel",
       false},
      {"both rw", "36 22 {dev} / /system rw - ext4 {src} rw\n", "", "", false},
  };
  for (const auto& c : cases) {
    const Outcome outcome = viewOf(table(c.text));
    // ASSERT ends the test at the first refused table, since the view of such an outcome was never
    // filled in.
    ASSERT_EQ(outcome.code, "") << c.name;
    EXPECT_EQ(outcome.view.source, "/dev/block/system") << c.name;
    EXPECT_EQ(outcome.view.device, standins::deviceText(loop_.rdev())) << c.name;
    EXPECT_EQ(outcome.view.filesystem, "ext4") << c.name;
    EXPECT_EQ(outcome.view.flags, c.flags) << c.name;
    EXPECT_EQ(outcome.view.super_flags, c.super_flags) << c.name;
    EXPECT_EQ(outcome.view.rdev, loop_.rdev()) << c.name;
    EXPECT_EQ(outcome.view.readonly, c.readonly) << c.name;
  }
}

// The codes separate three stages. A line without a blank-enclosed hyphen is invalid as a whole,
// one with too few words on either side has invalid fields, and only then are the options judged.
// Lines are taken in order, so bad options in the first line win over garbage in the second. A
// missing system line is reported only if no line was at fault.
TEST_F(SystemView, RefusesTheWholeTableAtItsFirstFault) {
  const std::string system = kSystem;
  const struct {
    const char* name;
    std::string text;
    std::string code;
  } cases[] = {
      {"empty text", "", "vendor_gate_system_mount_missing"},
      {"no system line", kRoot + (kBin + std::string(kProc)), "vendor_gate_system_mount_missing"},
      {"mount point with a trailing slash", "36 22 {dev} / /system/ ro - ext4 {src} ro\n",
       "vendor_gate_system_mount_missing"},
      {"only a newline", "\n", "vendor_gate_mountinfo_invalid"},
      {"malformed line before", "garbage\n" + system, "vendor_gate_mountinfo_invalid"},
      {"malformed line after", system + "garbage\n", "vendor_gate_mountinfo_invalid"},
      {"empty line between", kRoot + ("\n" + system), "vendor_gate_mountinfo_invalid"},
      {"empty line after", system + "\n", "vendor_gate_mountinfo_invalid"},
      {"separator without its last blank", system + "1 22 0:1 / /x rw -\n",
       "vendor_gate_mountinfo_invalid"},
      {"separator at the start of a line", system + " - 1 22 0:1 / /x rw - tmpfs tmpfs rw\n",
       "vendor_gate_mountinfo_fields_invalid"},
      {"five words before the separator", system + "1 22 0:1 / /x - tmpfs tmpfs rw\n",
       "vendor_gate_mountinfo_fields_invalid"},
      {"two words after the separator", system + "1 22 0:1 / /x rw - tmpfs tmpfs\n",
       "vendor_gate_mountinfo_fields_invalid"},
      {"system line with two words after the separator", "36 22 {dev} / /system ro - ext4 {src}\n",
       "vendor_gate_mountinfo_fields_invalid"},
      {"two system lines", system + kRoot + system, "vendor_gate_system_mount_not_unique"},
      {"a malformed second system line", system + "37 22 {dev} / /system ro\n",
       "vendor_gate_mountinfo_invalid"},
      {"sub-directory root", "36 22 {dev} /sub /system ro - ext4 {src} ro\n",
       "vendor_gate_system_mount_not_unique"},
      {"per-mount ro and rw", "36 22 {dev} / /system ro,rw - ext4 {src} ro\n",
       "vendor_gate_mount_options_invalid"},
      {"per-mount without ro or rw", "36 22 {dev} / /system relatime - ext4 {src} ro\n",
       "vendor_gate_mount_options_invalid"},
      {"carriage return before the newline", "36 22 {dev} / /system ro - ext4 {src} ro\r\n",
       "vendor_gate_mount_options_invalid"},
      {"vertical tab between words", "36 22 {dev} /\v/system ro - ext4 {src} ro\n",
       "vendor_gate_mountinfo_fields_invalid"},
      {"superblock option repeated", "36 22 {dev} / /system ro - ext4 {src} ro,seclabel,seclabel\n",
       "vendor_gate_mount_options_invalid"},
      {"bad options before a malformed line",
       "36 22 {dev} / /system ro,,x - ext4 {src} ro\ngarbage\n",
       "vendor_gate_mount_options_invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(viewOf(table(c.text)).code, c.code) << c.name;
}

// For device 7:3 the refused texts are 07:3, 7:03, 7:4, 3:70, 7:3:0 and 73. The first two are
// equal as numbers, so the field must be compared as text. The 0 after the swapped pair keeps it
// wrong even for 7:7, where swapping alone would change nothing.
TEST_F(SystemView, TheDeviceFieldMustBeTheNodesNumberInPlainText) {
  const std::string major_text = std::to_string(major(loop_.rdev()));
  const std::string minor_text = std::to_string(minor(loop_.rdev()));
  const std::string other_minor = std::to_string(minor(loop_.rdev()) + 1);
  for (const std::string& device :
       {"0" + major_text + ":" + minor_text, major_text + ":0" + minor_text,
        major_text + ":" + other_minor, minor_text + ":" + major_text + "0",
        major_text + ":" + minor_text + ":0", major_text + minor_text}) {
    const Outcome outcome = viewOf(table("36 22 " + device + " / /system ro - ext4 {src} ro\n"));
    EXPECT_EQ(outcome.code, "vendor_gate_mount_device_mismatch") << device;
  }
}

TEST_F(SystemView, AcceptsARealTableWithTheSystemLineInside) {
  std::string text =
      standins::readFile(std::string(CORPUS_DIR) + "/mountinfo/moby-sys_ubuntuMountinfo");
  // A precondition on the sample: a /system line of its own would make the inserted one a second,
  // and the table would be refused for that.
  ASSERT_EQ(text.find(" /system "), std::string::npos);
  // Starting one past a newline puts the new line between two others without cutting one, and its
  // own newline keeps the following line whole.
  const size_t middle = text.find('\n', text.size() / 2) + 1;
  text.insert(middle, table(kSystem));
  const Outcome outcome = viewOf(text);
  EXPECT_EQ(outcome.code, "");
  EXPECT_EQ(outcome.view.rdev, loop_.rdev());
}

// The path is resolved first and the result judged. A target outside /dev/block is refused
// unopened; one inside is opened, and its type and owner decide. A path that cannot be resolved
// fails earlier, with the errno of the cause.
TEST_F(SystemView, ProvesARootOwnedBlockDeviceUnderDevBlockAndOpensNothingElse) {
  const struct {
    std::string source;
    std::string code;
    std::string resolved;  // the node that the source names, watched for opens
    // Compared for equality below, so true demands an open and false forbids one. It has no effect
    // where resolved is empty, as no watch is set then.
    bool opened;           // whether that node may be opened
    int error;             // 0: errno not checked
  } cases[] = {
      {"/dev/block/system", "", "/dev/block/system", true, 0},
      {"/dev/block/by-name/system", "", "/dev/block/system", true, 0},
      {dir_.path() + "/to-system", "", "/dev/block/system", true, 0},
      {"/dev/block/by-name/../system", "", "/dev/block/system", true, 0},
      {"/dev/block/group", "", "/dev/block/group", true, 0},  // only the owner counts
      {"/dev/block/foreign", "vendor_gate_block_identity_invalid", "/dev/block/foreign", true, 0},
      {"/dev/block/plain", "vendor_gate_block_identity_invalid", "/dev/block/plain", true, 0},
      {"/dev/block/null", "vendor_gate_block_identity_invalid", "/dev/block/null", true, 0},
      {"/dev/block/by-name", "vendor_gate_block_identity_invalid", "/dev/block/by-name", true, 0},
      {loop_.path(), "vendor_gate_block_identity_invalid", loop_.path(), false, 0},
      {"/dev/block/by-name/outside", "vendor_gate_block_identity_invalid", loop_.path(), false, 0},
      {"/dev/blocky/system", "vendor_gate_block_identity_invalid", "/dev/blocky/system", false, 0},
      {"/dev/block", "vendor_gate_block_identity_invalid", "/dev/block", false, 0},
      {"/dev/block/dangling", "vendor_gate_block_realpath_failed", "", false, ENOENT},
      {"/dev/block/missing", "vendor_gate_block_realpath_failed", "", false, ENOENT},
      {"/dev/block/plain/below", "vendor_gate_block_realpath_failed", "", false, ENOTDIR},
      {"tmpfs", "vendor_gate_block_realpath_failed", "", false, ENOENT},
  };
  for (const auto& c : cases) {
    const std::string text =
        replaced(table("36 22 {dev} / /system ro - ext4 {source} ro\n"), "{source}", c.source);
    std::unique_ptr<OpenWatch> watch;
    // The watch must exist before systemView runs, or the open would be missed. It also takes a
    // descriptor itself, so it has to come before the free number is noted, and it stays open
    // until that number is checked again.
    if (!c.resolved.empty()) watch = std::make_unique<OpenWatch>(c.resolved);
    const int unused = nextFd();
    const Outcome outcome = viewOf(text);
    EXPECT_EQ(outcome.code, c.code) << c.source;
    if (c.error != 0) {
      EXPECT_EQ(outcome.error, c.error) << c.source;
    }
    if (c.code.empty()) {
      // The view names the resolved node, not the text in the table: for /dev/block/by-name/system
      // it must say /dev/block/system.
      EXPECT_EQ(outcome.view.source, c.resolved) << c.source;
    }
    if (watch) {
      EXPECT_EQ(watch->opened(), c.opened) << c.source;
    }
    // Checked for refused sources as well, so the paths that throw after opening the node must
    // also close it.
    EXPECT_EQ(nextFd(), unused) << c.source << ": a descriptor was left open";
  }
}

}  // namespace
