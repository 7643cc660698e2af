// The remount gate node and the two-namespace snapshot: the node is a real
// sysfs attribute of the test's own loopback (or a stand-in that must be
// refused), and /system is a real read-only ext4 mount whose views differ
// between the test process (PID 1 here) and a child with its own mounts.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "standins.h"
#include "vendor_remount_gate.h"

namespace {

namespace gate = vendor_remount_gate::detail;

// What a call raised (empty when it returned) and errno right after it.
struct Raised {
  std::string code;
  int error = 0;
};

// The call's result is dropped, so a test that needs it stores it from inside the lambda. After a
// normal return both fields keep their defaults, an empty code and 0. Exceptions that are no
// runtime_error pass through.
template <typename Call>
Raised raisedBy(Call call) {
  try {
    call();
  } catch (const std::runtime_error& raised) {
    return {raised.what(), errno};
  }
  return {};
}

// How many descriptors this process holds.
int openCount() {
  // The descriptor opened for the listing is counted as well. It adds the same one to each result,
  // so two counts can be compared, but a single one is not exact. The entries "." and ".." are
  // left out by their first character.
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) throw std::runtime_error("opendir /proc/self/fd");
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// The gate node as a writable sysfs attribute of the loopback that holds
// whatever text it was given: its alias.
class AliasGate {
 public:
  AliasGate() : node_(standins::GateKind::Absent) {
    // A bind mount needs something to cover, so an empty file is put at the gate path first.
    standins::writeFile(standins::kGatePath, "");
    bound_.emplace(standins::bindMount(std::string(standins::kLoopbackDir) + "/ifalias",
                                      standins::kGatePath, false));
  }
  ~AliasGate() {
    // The mount has to go before node_ clears away what lies under it. setText still works
    // afterwards, as it writes through the loopback's own directory and not through the gate path.
    bound_.reset();
    // The alias belongs to the loopback and outlives the mount; emptying it keeps the text from
    // reaching later tests.
    setText("");
  }
  AliasGate(const AliasGate&) = delete;
  AliasGate& operator=(const AliasGate&) = delete;

  // The attribute then reads as text and a newline, or as nothing when text is empty.
  static void setText(const std::string& text) {
    const std::string path = std::string(standins::kLoopbackDir) + "/ifalias";
    const std::string line = text + "\n";  // the kernel drops the newline
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // The text goes out in a single write, because sysfs takes each write as a complete new value.
    // A failed open counts as -1 here, so the one check below covers both failures, after the
    // descriptor is closed.
    const ssize_t put = fd < 0 ? -1 : write(fd, line.data(), line.size());
    if (fd >= 0) close(fd);
    if (put != static_cast<ssize_t>(line.size())) throw std::runtime_error("write " + path);
  }

 private:
  // Declared before bound_, so it is built before the mount and destroyed after it.
  standins::GateNode node_;
  std::optional<standins::Mount> bound_;
};

// stat follows links, which matters for /proc/self/ns/mnt: the device and inode are those of the
// namespace, not of the link.
struct stat statOf(const char* path) {
  struct stat status = {};
  if (stat(path, &status) != 0) throw std::runtime_error(std::string("stat ") + path);
  return status;
}

// ------------------------------------------------------------------ the gate

static_assert(!std::is_copy_constructible_v<gate::NativeOps> &&
                  !std::is_copy_assignable_v<gate::NativeOps>,
              "the gate descriptor has one owner");

TEST(Gate, ProvesTheSysfsAttributeAndReadsItsNumberAfresh) {
  standins::GateNode node(standins::GateKind::Mtu);
  standins::setLoopbackMtu(1500);
  gate::NativeOps ops;
  ASSERT_TRUE(ops.openGate());
  // An independent look at the same path; the identity that the gate reports must name this very
  // file.
  const struct stat named = statOf(standins::kGatePath);
  const gate::GateIdentity first = ops.gate();
  EXPECT_EQ(first.device, static_cast<uint64_t>(named.st_dev));
  EXPECT_EQ(first.inode, static_cast<uint64_t>(named.st_ino));
  // The mask removes the file type: 0100644 becomes 0644.
  EXPECT_EQ(first.mode, static_cast<uint64_t>(named.st_mode & 07777));
  EXPECT_EQ(first.mode, 0644u);
  EXPECT_EQ(first.value, 1500u);

  const gate::GateIdentity second = ops.gate();
  EXPECT_EQ(second.device, first.device);
  EXPECT_EQ(second.inode, first.inode);
  EXPECT_EQ(second.mode, first.mode);
  EXPECT_EQ(second.value, 1500u);

  // No new open comes in between, so each call has to read the attribute again from its start. The
  // lengths go from five digits down to two, so a leftover tail of the longer number would show.
  for (const unsigned mtu : {1280u, 65535u, 68u}) {
    standins::setLoopbackMtu(mtu);
    EXPECT_EQ(ops.gate().value, mtu);
  }
}

TEST(Gate, AnAbsentNodeIsNoFailureAndLeavesTheGateClosed) {
  // With true there is a GateNode without a node at the gate path, with false no GateNode is set
  // up at all. openGate must treat both as plain absence.
  for (const bool remount_dir : {true, false}) {
    std::optional<standins::GateNode> node;
    if (remount_dir) node.emplace(standins::GateKind::Absent);
    const int before = openCount();
    gate::NativeOps ops;
    // Starts as true so that the false checked below has to come from openGate.
    bool present = true;
    EXPECT_EQ(raisedBy([&] { present = ops.openGate(); }).code, "") << remount_dir;
    EXPECT_FALSE(present) << remount_dir;
    EXPECT_EQ(openCount(), before) << remount_dir;
    // Asking a gate that was not opened raises the identity code with EBADF, instead of returning
    // an empty identity that could pass for a real one.
    const Raised closed = raisedBy([&] { ops.gate(); });
    EXPECT_EQ(closed.code, "vendor_gate_sysfs_identity_invalid") << remount_dir;
    EXPECT_EQ(closed.error, EBADF) << remount_dir;
  }
}

TEST(Gate, RefusesNodesThatAreNotTheNumericSysfsAttribute) {
  // `held` follows from where the refusal happens. A failed open leaves no descriptor, while the
  // tmpfs file and the hexadecimal attribute do open and are refused by a later check, so the
  // object still holds them until it is destroyed.
  const struct {
    const char* name;
    standins::GateKind kind;
    std::string code;
    int error;  // 0: errno not checked
    bool held;  // whether the NativeOps keeps the descriptor after the raise
  } cases[] = {
      {"symbolic link to the attribute", standins::GateKind::Symlink, "vendor_gate_open_failed",
       ELOOP, false},
      {"read-only attribute", standins::GateKind::Operstate, "vendor_gate_open_failed", EACCES,
       false},
      {"plain file on tmpfs", standins::GateKind::PlainFile, "vendor_gate_sysfs_identity_invalid", 0,
       true},
      {"attribute holding hexadecimal text", standins::GateKind::Flags, "vendor_gate_value_invalid",
       0, true},
  };
  for (const auto& c : cases) {
    standins::GateNode node(c.kind);
    const int before = openCount();
    {
      gate::NativeOps ops;
      const Raised raised = raisedBy([&] { ops.openGate(); });
      EXPECT_EQ(raised.code, c.code) << c.name;
      if (c.error != 0) {
        EXPECT_EQ(raised.error, c.error) << c.name;
      }
      EXPECT_EQ(openCount() != before, c.held) << c.name;
      // A later gate call fails the same way, or finds the gate closed.
      EXPECT_EQ(raisedBy([&] { ops.gate(); }).code,
                c.held ? c.code : "vendor_gate_sysfs_identity_invalid")
          << c.name;
    }
    // The inner scope has ended, so a descriptor that was held after the raise must be closed by
    // now.
    EXPECT_EQ(openCount(), before) << c.name << ": the descriptor outlived the NativeOps";
  }
}

TEST(Gate, TheNumberIsThePlainDecimalTextOfAtMost32Bytes) {
  AliasGate node;
  // openGate checks the value as well, so the alias needs a valid number before the gate can be
  // opened.
  AliasGate::setText("1");
  gate::NativeOps ops;
  ASSERT_TRUE(ops.openGate());
  // The two long rows sit on either side of the limit: 31 digits and the newline make 32 bytes,
  // which are read and then refused as a number, while 32 digits make 33 bytes and already stop
  // the read.
  const struct {
    std::string text;  // read back with a newline after it, unless empty
    std::string code;
    uint64_t value;
  } cases[] = {
      {"1", "", 1},
      {"0", "", 0},
      {"2", "", 2},
      {"18446744073709551615", "", UINT64_MAX},
      {"", "vendor_gate_value_invalid", 0},
      {"01", "vendor_gate_value_invalid", 0},
      {"-1", "vendor_gate_value_invalid", 0},
      {"unknown", "vendor_gate_value_invalid", 0},
      {"18446744073709551616", "vendor_gate_value_invalid", 0},
      {std::string(31, '1'), "vendor_gate_value_invalid", 0},  // 32 bytes with the newline
      {std::string(32, '1'), "vendor_gate_read_limit", 0},
  };
  for (const auto& c : cases) {
    AliasGate::setText(c.text);
    // Made anew for each row, so that after a raise its value is the default 0 that the refusing
    // rows expect, and not a number left from the row before.
    gate::GateIdentity identity;
    EXPECT_EQ(raisedBy([&] { identity = ops.gate(); }).code, c.code) << '"' << c.text << '"';
    EXPECT_EQ(identity.value, c.value) << '"' << c.text << '"';
  }
}

TEST(Gate, ANodeReplacedAfterTheOpenNoLongerProves) {
  standins::GateNode node(standins::GateKind::Mtu);
  standins::TempDir dir;
  standins::writeFile(dir.path() + "/number", "1500\n");
  // The first cover is also a numeric attribute on the same sysfs, so only its inode gives it
  // away; the second also differs in its filesystem. Both would parse as numbers, so a check of
  // the value alone would miss them.
  const std::string covers[] = {
      std::string(standins::kLoopbackDir) + "/tx_queue_len",  // same sysfs, another inode
      dir.path() + "/number",                                // another filesystem
  };
  gate::NativeOps ops;
  ASSERT_TRUE(ops.openGate());
  const gate::GateIdentity before = ops.gate();
  for (const std::string& cover : covers) {
    {
      const standins::Mount replaced = standins::bindMount(cover, standins::kGatePath, false);
      // The open descriptor still refers to the original attribute. The refusal shows that gate()
      // also looks at what the path names now, and does not rely on the descriptor alone.
      EXPECT_EQ(raisedBy([&] { ops.gate(); }).code, "vendor_gate_sysfs_identity_invalid") << cover;
    }
    // The cover is unmounted at the end of the inner scope. The same object then proves the
    // original again without another openGate, so the refusal above did not spoil its descriptor.
    const gate::GateIdentity again = ops.gate();
    EXPECT_EQ(again.inode, before.inode) << cover;
    EXPECT_EQ(again.device, before.device) << cover;
  }
}

TEST(Gate, EachOpenReplacesTheDescriptorAndDestructionClosesIt) {
  standins::GateNode node(standins::GateKind::Mtu);
  const int before = openCount();
  {
    gate::NativeOps ops;
    ASSERT_TRUE(ops.openGate());
    const int after_first = openCount();
    // Makes sure that the count does see the gate's descriptor; otherwise the equality after the
    // second open would show nothing.
    EXPECT_NE(after_first, before);
    ASSERT_TRUE(ops.openGate());
    EXPECT_EQ(openCount(), after_first) << "the first descriptor was not closed";
  }
  EXPECT_EQ(openCount(), before);
}

// -------------------------------------------------------------- the snapshot

// The verdict and the evidence behind it, in one comparable line.
std::string summary(const gate::Snapshot& value) {
  const auto view = [](const gate::View& v) {
    return v.filesystem + " " + v.source + (v.readonly ? " ro" : " rw");
  };
  // The two statvfs digits stand for the own view and then init's: statvfs=01 means that the own
  // one is writable and init's read-only. The namespaces are told apart by inode. The cases below
  // compare this text word for word, so a change of wording here has to be made there too.
  return "readonly=" + std::to_string(gate::readonly(value)) + " self=" + view(value.self) +
         " pid1=" + view(value.pid1) + " statvfs=" + std::to_string(value.self_stat_ro) +
         std::to_string(value.pid1_stat_ro) +
         (value.self_ns_ino == value.pid1_ns_ino ? " one namespace" : " two namespaces");
}

// Mounts source at /system for the rest of a child's life.
void mountForGood(const char* source, const char* type, unsigned long flags) {
  // Nothing undoes this mount, so it belongs in a child whose mount namespace ends with it. Called
  // in the test process it would stay over /system for the tests that follow.
  if (mount(source, "/system", type, flags, nullptr) != 0)
    throw std::runtime_error(std::string("mount ") + source);
}

// An ext4 image on a loop device, its node at /dev/block/system on a tmpfs
// over /dev/block, mounted read-only at /system for the length of a test.
class SystemSnapshot : public ::testing::Test {
 protected:
  SystemSnapshot()
      : image_(makeImage(dir_, "system.img")),
        loop_(image_),
        block_(standins::mountTmpfs("/dev/block")),
        system_(mountSystem(loop_)) {}

  // Static, so that the constructor's initialiser list can call it while the fixture is still
  // being built. The image lives in `dir`, which has to outlive each loop device made from it.
  static std::string makeImage(const standins::TempDir& dir, const std::string& name) {
    const std::string image = dir.path() + "/" + name;
    standins::makeExt4Image(image, {8, {"bin"}, {{"build.prop", "ro.build.id=1\n"}}});
    return image;
  }

  static standins::Mount mountSystem(const standins::LoopDevice& loop) {
    // The node is written into the tmpfs over /dev/block, so block_ must be mounted before this
    // runs, and the node has to exist before it can be mounted.
    standins::makeBlockNode("/dev/block/system", loop.rdev());
    return standins::mountExt4("/dev/block/system", "/system", true);
  }

  // The summary of a snapshot taken in a child with its own mount namespace,
  // after prepare changed that namespace; or the code the snapshot raised.
  static std::string inOwnNamespace(const std::function<void()>& prepare) {
    // Whatever the child reports comes back as text, either the summary or the raised code, so one
    // expected string covers both outcomes.
    const standins::ChildReport report = standins::inChild([&](std::string& text) {
      prepare();
      // Taken with a new NativeOps and no openGate before it: the snapshot does not need the gate
      // to be open.
      text = summary(gate::NativeOps().snapshot());
      return 0;
    });
    return report.text;
  }

  // The order of these members is part of the setup. Each is built from the ones before it:
  // directory, image, loop device, tmpfs for the node, mount. Destruction runs backwards, so
  // /system is unmounted before its node, its loop device and its image go away.
  standins::TempDir dir_;
  std::string image_;
  standins::LoopDevice loop_;
  standins::Mount block_;
  standins::Mount system_;
};

TEST_F(SystemSnapshot, HoldsTheEvidenceOfBothNamespaces) {
  const gate::Snapshot value = gate::NativeOps().snapshot();
  const std::string boot = standins::readFile("/proc/sys/kernel/random/boot_id");
  // The file ends in a newline that the snapshot does not keep.
  EXPECT_EQ(value.boot + "\n", boot);
  const struct stat ns = statOf("/proc/self/ns/mnt");
  EXPECT_EQ(value.self_ns_dev, static_cast<uint64_t>(ns.st_dev));
  EXPECT_EQ(value.self_ns_ino, static_cast<uint64_t>(ns.st_ino));
  EXPECT_EQ(value.pid1_ns_dev, value.self_ns_dev) << "this process is PID 1";
  EXPECT_EQ(value.pid1_ns_ino, value.self_ns_ino);
  // The test process is PID 1, so both views are of the same namespace and must match in each
  // field. The device is checked as text and as a number, both taken from the loop device.
  for (const gate::View* view : {&value.self, &value.pid1}) {
    EXPECT_EQ(view->source, "/dev/block/system");
    EXPECT_EQ(view->device, standins::deviceText(loop_.rdev()));
    EXPECT_EQ(view->filesystem, "ext4");
    EXPECT_EQ(view->rdev, loop_.rdev());
    EXPECT_TRUE(view->readonly);
  }
  EXPECT_TRUE(value.self_stat_ro);
  EXPECT_TRUE(value.pid1_stat_ro);
  EXPECT_TRUE(gate::readonly(value));
}

TEST_F(SystemSnapshot, ReadOnlyOnlyWhenBothNamespacesShowTheSameReadOnlyExt4Device) {
  standins::TempDir other_dir;
  const std::string other_image = makeImage(other_dir, "other.img");
  standins::LoopDevice other(other_image);
  // Made on the fixture's tmpfs before any child starts, so that the children find it in their
  // copy of the mounts.
  standins::makeBlockNode("/dev/block/other", other.rdev());

  const std::string same = "ext4 /dev/block/system ro";
  // Going by the rows, a view is "ro" only if both the mount and its superblock are read-only,
  // while statvfs gives 1 if either is. So a writable mount over a read-only superblock reads "rw"
  // with statvfs=11, and a writable superblock under init's read-only mount reads "rw" with a 1
  // for init.
  const struct {
    const char* name;
    std::function<void()> prepare;
    std::string expected;
  } cases[] = {
      {"unchanged", [] {},
       "readonly=1 self=" + same + " pid1=" + same + " statvfs=11 two namespaces"},
      // statvfs still reports the read-only superblock.
      {"remounted writable", [] { standins::remountPerMount("/system", false); },
       "readonly=0 self=ext4 /dev/block/system rw pid1=" + same + " statvfs=11 two namespaces"},
      // The superblock is shared: init's view shows it writable too.
      {"superblock writable", [] { standins::remountSuperblock("/system", false); },
       "readonly=0 self=ext4 /dev/block/system rw pid1=ext4 /dev/block/system rw statvfs=01 two "
       "namespaces"},
      {"another device",
       [] {
         // Detaching works even while the mount is in use. It has to go first, as mounting on top
         // would leave two mounts at /system and raise the not-unique code that the next row
         // expects.
         umount2("/system", MNT_DETACH);
         mountForGood("/dev/block/other", "ext4", MS_RDONLY);
       },
       "readonly=0 self=ext4 /dev/block/other ro pid1=" + same + " statvfs=11 two namespaces"},
      {"tmpfs over /system", [] { mountForGood("tmpfs", "tmpfs", MS_RDONLY); },
       "vendor_gate_system_mount_not_unique"},
      {"tmpfs in place of /system",
       [] {
         // With the ext4 mount gone there is a single mount at /system, so the uniqueness check
         // passes. The snapshot then fails one step later, since the source "tmpfs" names no
         // device node.
         umount2("/system", MNT_DETACH);
         mountForGood("tmpfs", "tmpfs", MS_RDONLY);
       },
       "vendor_gate_block_realpath_failed"},
      {"no mount at /system", [] { umount2("/system", MNT_DETACH); },
       "vendor_gate_system_mount_missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inOwnNamespace(c.prepare), c.expected) << c.name;
    // A superblock is shared by all namespaces, so a child that made it writable leaves it so
    // after its end. It is set back here before the next row starts from it.
    standins::remountSuperblock("/system", true);
    // Mounts made in a child must stay in its namespace; if they spread to the test's own, this
    // summary would change and later rows would start from a wrong state.
    EXPECT_EQ(summary(gate::NativeOps().snapshot()),
              "readonly=1 self=" + same + " pid1=" + same + " statvfs=11 one namespace")
        << c.name << ": the child changed the test's own namespace";
  }
}

TEST_F(SystemSnapshot, InitsNamespaceWritableAndTheOwnReadOnlyIsNotReadOnly) {
  // The test process is PID 1, so this makes init's view writable. The child starts with a copy of
  // it and turns only its own mount read-only again. Its own view and both statvfs results then
  // say read-only, and init's view alone must decide against it.
  standins::remountPerMount("/system", false);
  EXPECT_EQ(
      inOwnNamespace([] { standins::remountPerMount("/system", true); }),
      "readonly=0 self=ext4 /dev/block/system ro pid1=ext4 /dev/block/system rw statvfs=11 two "
      "namespaces");
}

// ------------------------------------------------------------------ readonly

TEST(Readonly, EveryConditionIsNeeded) {
  gate::View view;
  view.source = "/dev/block/mmcblk0p9";
  view.device = "179:9";
  view.filesystem = "ext4";
  // 179 * 256 + 9 = 45833, the packed form of the device 179:9 given as text above.
  view.rdev = 179 << 8 | 9;
  view.readonly = true;
  gate::Snapshot good;
  good.boot = "2f1c8d0e-6a3b-4c5d-9e8f-0a1b2c3d4e5f";
  // The two namespaces differ here, which is the usual case for a child with its own mounts; the
  // "one namespace" row shows that equal inodes are accepted too.
  good.self_ns_ino = 4026531840u;
  good.pid1_ns_ino = 4026532201u;
  good.self = view;
  good.pid1 = view;
  good.self_stat_ro = true;
  good.pid1_stat_ro = true;
  // The starting point must count as read-only. Otherwise the rows that expect false would pass
  // without showing that their one change made the difference.
  ASSERT_TRUE(gate::readonly(good));

  const auto with = [&](auto change) {
    // Each row changes a copy, so `good` stays as it is and a row fails on its own change alone.
    gate::Snapshot value = good;
    change(value);
    return value;
  };
  // Rows that expect false break one condition each. "not ext4" changes both views, so that they
  // still agree and only the filesystem can be the reason; "other storage" changes one rdev by 1.
  // The last rows mark what does not count: equal namespaces, differing namespace devices and
  // differing mount flags.
  const struct {
    const char* name;
    gate::Snapshot value;
    bool expected;
  } cases[] = {
      {"boot ID with a colon", with([](gate::Snapshot& s) { s.boot = "2f1c8d0e:6a3b"; }), false},
      {"boot ID empty", with([](gate::Snapshot& s) { s.boot.clear(); }), false},
      {"own namespace inode 0", with([](gate::Snapshot& s) { s.self_ns_ino = 0; }), false},
      {"init's namespace inode 0", with([](gate::Snapshot& s) { s.pid1_ns_ino = 0; }), false},
      {"other storage", with([](gate::Snapshot& s) { s.pid1.rdev += 1; }), false},
      {"not ext4", with([](gate::Snapshot& s) { s.self.filesystem = s.pid1.filesystem = "ext2"; }),
       false},
      {"own view writable", with([](gate::Snapshot& s) { s.self.readonly = false; }), false},
      {"init's view writable", with([](gate::Snapshot& s) { s.pid1.readonly = false; }), false},
      {"own statvfs writable", with([](gate::Snapshot& s) { s.self_stat_ro = false; }), false},
      {"init's statvfs writable", with([](gate::Snapshot& s) { s.pid1_stat_ro = false; }), false},
      {"fresh", gate::Snapshot{}, false},
      {"one namespace", with([](gate::Snapshot& s) { s.pid1_ns_ino = s.self_ns_ino; }), true},
      {"namespace devices differ", with([](gate::Snapshot& s) {
         // Only the inodes must be non-zero; the devices of the two namespaces may differ from
         // each other.
         s.self_ns_dev = 4;
         s.pid1_ns_dev = 5;
       }),
       true},
      {"other flags", with([](gate::Snapshot& s) { s.self.flags = "nodev"; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(gate::readonly(c.value), c.expected) << c.name;
}

}  // namespace
