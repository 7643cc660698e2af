// Owned mounts and remounts inside the sandbox's mount namespace.
#include <fcntl.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "standins.h"

namespace standins {

// Makes, copies, remounts and removes mounts; failures throw, except in destructors, which ignore
// them. A Mount remembers only a path, so its destructor detaches whatever is topmost there at
// that moment. DetachedMount holds its clone by descriptor until replace attaches it, and
// TmpfsMounts keeps a numbered set below one outer tmpfs.
Mount::Mount(const std::string& source, const std::string& target, const std::string& type,
             unsigned long flags, const std::string& data)
    : target_(target) {
  const char* fs = type.empty() ? nullptr : type.c_str();
  const char* options = data.empty() ? nullptr : data.c_str();
  check(mount(source.c_str(), target.c_str(), fs, flags, options),
        "mount " + source + " on " + target + " (" + type + ")");
}

Mount::Mount(const std::string& target) : target_(target) {}

Mount::~Mount() {
  if (!target_.empty()) umount2(target_.c_str(), MNT_DETACH);
}

// A moved-from string has no guaranteed value, so it is cleared; otherwise both destructors could
// unmount the same path.
Mount::Mount(Mount&& other) noexcept : target_(std::move(other.target_)) { other.target_.clear(); }

Mount mountTmpfs(const std::string& target, const std::string& options) {
  return Mount("tmpfs", target, "tmpfs", 0, options);
}

Mount bindMount(const std::string& source, const std::string& target, bool read_only) {
  Mount bound(source, target, "", MS_BIND);
  // The first bind ignores a read-only flag, so it takes a second call. If that throws, bound
  // already owns the mount and undoes it.
  if (read_only) remountPerMount(target, true);
  return bound;
}

Mount stackBeneath(const std::string& target) {
  const int tree = static_cast<int>(
      check(syscall(SYS_open_tree, AT_FDCWD, target.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC),
            "clone the mount at " + target));
  constexpr unsigned kBeneath = 0x00000200;  // MOVE_MOUNT_BENEATH, Linux 6.5
  long moved = syscall(SYS_move_mount, tree, "", AT_FDCWD, target.c_str(),
                       MOVE_MOUNT_F_EMPTY_PATH | kBeneath);
  // An older kernel refuses the flag: the clone goes on top there, which the
  // mount table shows alike (one filesystem, twice, on one mount point).
  if (moved != 0 && errno == EINVAL)
    moved = syscall(SYS_move_mount, tree, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH);
  const int error = errno;
  close(tree);
  errno = error;
  check(moved, "stack a mount beneath " + target);
  // Unmounting by path takes the upper of the two mounts, so the other still stands once the
  // result is destroyed.
  return Mount(target);
}

DetachedMount::DetachedMount(const std::string& target)
    : fd_(static_cast<int>(check(
          syscall(SYS_open_tree, AT_FDCWD, target.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC),
          "copy the mount at " + target))) {}

DetachedMount::~DetachedMount() {
  if (fd_ >= 0) close(fd_);
}

void DetachedMount::replace(const std::string& target) {
  // Unmounting first puts the copy on the bare mount point instead of on top of the old mount. If
  // the move then fails, target stays unmounted.
  check(umount2(target.c_str(), MNT_DETACH), "unmount " + target);
  check(syscall(SYS_move_mount, fd_, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH),
        "put a copy at " + target);
}

void changePropagation(const std::string& target, unsigned long propagation) {
  check(mount(nullptr, target.c_str(), nullptr, propagation, nullptr),
        "change the propagation of " + target);
}

void remountPerMount(const std::string& target, bool read_only) {
  const unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
  check(mount(nullptr, target.c_str(), nullptr, flags, nullptr), "bind remount " + target);
}

void remountSuperblock(const std::string& target, bool read_only) {
  // Without MS_BIND the call reaches the filesystem itself; going read-only fails with EBUSY while
  // a file on it is open for writing.
  const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
  check(mount(nullptr, target.c_str(), nullptr, flags, nullptr), "remount " + target);
}

TmpfsMounts::TmpfsMounts(const std::string& dir) : dir_(dir) {
  check(mount("extra", dir_.c_str(), "tmpfs", 0, "mode=0755"), "mount a tmpfs on " + dir_);
}

TmpfsMounts::~TmpfsMounts() {
  // Detaching the outer tmpfs takes the numbered mounts below it along.
  if (!kept_) umount2(dir_.c_str(), MNT_DETACH);
}

void TmpfsMounts::resize(size_t count) {
  // count_ moves only after a successful call, so it stays right if a step throws. Going from 2 to
  // 4 mounts points 2 and 3; going from 3 to 1 unmounts point 2, then 1.
  for (; count_ < count; ++count_) {
    const std::string point = dir_ + "/" + std::to_string(count_);
    // Shrinking leaves the directories behind, so growing again may find them.
    if (mkdir(point.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + point);
    check(mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, nullptr),
          "mount " + point);
  }
  for (; count_ > count; --count_) {
    const std::string point = dir_ + "/" + std::to_string(count_ - 1);
    check(umount2(point.c_str(), 0), "umount " + point);
  }
}

Mount mountExt4(const std::string& source, const std::string& target, bool read_only) {
  return Mount(source, target, "ext4", read_only ? MS_RDONLY : 0);
}

}  // namespace standins
