// Remount gate reader: strict readers of kernel files that believe nothing
// unproven. Every failure is raised as an Error, a std::runtime_error whose
// what() is a fixed "vendor_gate_" code and which carries errno as the call
// that failed left it; errno is never assigned here.
#ifndef VENDOR_REMOUNT_GATE_H
#define VENDOR_REMOUNT_GATE_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mountinfo_words.h"

namespace vendor_remount_gate {
namespace detail {

// A raised error code, with errno as it was at the raise: right after the
// call that failed, before making the exception could change it (an
// allocator may leave errno changed even when it succeeds).
class Error : public std::runtime_error {
 public:
  Error(const char* code, int number) : std::runtime_error(code), number_(number) {}

  int number() const { return number_; }

 private:
  int number_;
};

inline void demand(bool okay, const char* error) {
  if (okay) return;
  const int number = errno;  // taken before the exception is made
  throw Error(error, number);
}

// The single owner of one file descriptor; -1 (any negative value) when empty.
class Fd {
 public:
  explicit Fd(int value) : value_(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(-1); }

  int get() const { return value_; }
  void reset(int value) {
    if (value_ >= 0) ::close(value_);
    value_ = value;
  }

 private:
  int value_;
};

// A short identifier: 1 to 128 characters of [A-Za-z0-9_.-].
inline bool token(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

// The plain decimal form of 0 to 2^64 - 1, with at most one trailing newline.
// `*value` is written only on success.
inline bool uintText(const std::string& bytes, uint64_t* value) {
  std::string_view text(bytes);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > 20) return false;
  if (text.size() >= 2 && text[0] == '0') return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  *value = result;
  return true;
}

// Everything `fd` gives from its current position, at most `limit` bytes.
inline std::string readFd(int fd, size_t limit) {
  std::string result;
  char buffer[4096];
  // Room for the largest text accepted (a mount table's 2 MiB at most) and
  // one chunk more: the text is never moved, and pages never written never
  // become resident.
  result.reserve(std::min<size_t>(limit, 2u << 20) + sizeof buffer);
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    demand(count >= 0, "vendor_gate_read_failed");
    if (count == 0) return result;
    result.append(buffer, static_cast<size_t>(count));
    demand(result.size() <= limit, "vendor_gate_read_limit");
  }
}

// The content of a root-owned regular file, read without following a final
// symbolic link and without blocking.
inline std::string readPath(const std::string& path, size_t limit) {
  const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  demand(file.get() >= 0, "vendor_gate_source_open_failed");
  struct stat status = {};
  demand(::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0,
         "vendor_gate_source_metadata_invalid");
  return readFd(file.get(), limit);
}

// The system partition's mount as one mount table shows it.
struct View {
  std::string source;
  std::string device;
  std::string filesystem;
  std::string flags;
  std::string super_flags;
  uint64_t rdev = 0;
  bool readonly = false;
};

// Normalises one option list: refuses empty or repeated items and lists that
// do not hold exactly one of "ro" and "rw"; on success `*other` is the rest,
// sorted and comma-joined, and `*ro` tells whether "ro" was there.
inline bool options(const std::string& bytes, bool* ro, std::string* other) {
  std::set<std::string> normalized;
  bool read_only = false;
  bool read_write = false;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (item.empty() || !normalized.emplace(item).second) return false;
    read_write = read_write || item == "rw";
    read_only = read_only || item == "ro";
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (read_only == read_write) return false;
  normalized.erase("ro");
  normalized.erase("rw");
  other->clear();
  for (const std::string& item : normalized) {
    if (!other->empty()) other->push_back(',');
    other->append(item);
  }
  *ro = read_only;
  return true;
}

// "major:minor" as the kernel prints a 64-bit device number.
inline std::string deviceText(uint64_t d) {
  const uint32_t major = static_cast<uint32_t>(((d >> 8) & 0xfff) | ((d >> 32) & ~0xfffULL));
  const uint32_t minor = static_cast<uint32_t>((d & 0xff) | ((d >> 12) & ~0xffULL));
  return std::to_string(major) + ":" + std::to_string(minor);
}

// Proves that `source` names a root-owned block device under /dev/block/
// whose number the mount table printed as `device`; fills the view's
// source and rdev.
inline void proveBlock(std::string_view source, std::string_view device, View* view) {
  char resolved[PATH_MAX] = {};
  const std::string path(source);
  demand(::realpath(path.c_str(), resolved) != nullptr, "vendor_gate_block_realpath_failed");
  view->source = resolved;
  // Nothing outside /dev/block/ is ever opened: a node elsewhere could be
  // one whose open alone has an effect.
  demand(view->source.compare(0, 11, "/dev/block/") == 0, "vendor_gate_block_identity_invalid");
  const Fd block(::open(resolved, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat status = {};
  demand(block.get() >= 0 && ::fstat(block.get(), &status) == 0 && S_ISBLK(status.st_mode) &&
             status.st_uid == 0,
         "vendor_gate_block_identity_invalid");
  const uint64_t rdev = static_cast<uint64_t>(status.st_rdev);
  demand(deviceText(rdev) == device, "vendor_gate_mount_device_mismatch");
  view->rdev = rdev;
}

// Fills `view` from the one system line, given its words.
inline void systemLine(const mountinfo_words::LineWords& words, View* view) {
  bool mount_ro = false;
  bool super_ro = false;
  demand(options(std::string(words.before[5]), &mount_ro, &view->flags) &&
             options(std::string(words.after[2]), &super_ro, &view->super_flags),
         "vendor_gate_mount_options_invalid");
  view->device = std::string(words.before[2]);
  view->filesystem = std::string(words.after[0]);
  proveBlock(words.after[1], words.before[2], view);
  view->readonly = mount_ro && super_ro;
}

// The one mount at "/system" in a mount table's text, its block device proven.
inline View systemView(const std::string& bytes) {
  View view;
  int found = 0;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    mountinfo_words::LineWords words;
    const mountinfo_words::Split split = mountinfo_words::splitLine(line, words);
    demand(split != mountinfo_words::Split::NoSeparator, "vendor_gate_mountinfo_invalid");
    demand(split == mountinfo_words::Split::Done, "vendor_gate_mountinfo_fields_invalid");
    if (words.before[4] != "/system") continue;
    demand(found == 0 && words.before[3] == "/", "vendor_gate_system_mount_not_unique");
    systemLine(words, &view);
    ++found;
  }
  demand(found == 1, "vendor_gate_system_mount_missing");
  return view;
}

// Whether two views name one and the same ext4 block device.
inline bool sameStorage(const View& a, const View& b) {
  return a.filesystem == "ext4" && b.filesystem == "ext4" && a.source == b.source &&
         a.device == b.device && a.rdev == b.rdev;
}

// The gate node's proven identity and its number.
struct GateIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t mode = 0;
  uint64_t value = 0;
};

// The evidence on the system partition in the command's own mount namespace
// and in init's.
struct Snapshot {
  std::string boot;
  uint64_t self_ns_dev = 0;
  uint64_t self_ns_ino = 0;
  uint64_t pid1_ns_dev = 0;
  uint64_t pid1_ns_ino = 0;
  View self;
  View pid1;
  bool self_stat_ro = false;
  bool pid1_stat_ro = false;
};

// Names a path and an owner; nothing at the path is ever opened, created or
// examined.
class Store {
 public:
  Store(const std::string& path, uid_t owner) : path_(path), owner_(owner) {}

 private:
  [[maybe_unused]] std::string path_;
  [[maybe_unused]] uid_t owner_;
  Fd root_{-1};
  Fd lease_{-1};
  [[maybe_unused]] bool held_ = false;
};

constexpr const char* kGatePath = "/sys/class/remount/need_remount";
constexpr unsigned long long kSysfsMagic = 0x62656572ULL;
constexpr size_t kGateLimit = 32;
constexpr size_t kBootIdLimit = 128;
constexpr size_t kMountTableLimit = 2097152;

// Proves that `fd` is the sysfs attribute named by the gate path.
inline struct stat gateStatus(int fd) {
  const char* const invalid = "vendor_gate_sysfs_identity_invalid";
  struct stat held = {};
  struct stat named = {};
  struct statfs filesystem = {};
  demand(::fstat(fd, &held) == 0, invalid);
  demand(::lstat(kGatePath, &named) == 0, invalid);
  demand(S_ISREG(held.st_mode) && S_ISREG(named.st_mode), invalid);
  demand(held.st_dev == named.st_dev && held.st_ino == named.st_ino, invalid);
  demand(held.st_uid == 0 && held.st_gid == 0 && (held.st_mode & 07000) == 0, invalid);
  demand(held.st_nlink == 1, invalid);
  demand(::fstatfs(fd, &filesystem) == 0, invalid);
  demand(static_cast<unsigned long long>(filesystem.f_type) == kSysfsMagic, invalid);
  return held;
}

// The device and inode of a namespace link, into `dev` and `ino`.
inline void namespaceId(const char* path, uint64_t* dev, uint64_t* ino) {
  struct stat status = {};
  demand(::stat(path, &status) == 0, "vendor_gate_namespace_stat_failed");
  *dev = static_cast<uint64_t>(status.st_dev);
  *ino = static_cast<uint64_t>(status.st_ino);
}

inline bool statvfsReadonly(const char* path) {
  struct statvfs fs = {};
  demand(::statvfs(path, &fs) == 0, "vendor_gate_statvfs_failed");
  return (fs.f_flag & ST_RDONLY) != 0;
}

// The one way to the vendor remount gate; owns the gate node's descriptor.
class NativeOps {
 public:
  NativeOps() = default;

  // True when the gate node is open and proven, false when it does not exist.
  bool openGate() {
    const int fd = ::open(kGatePath, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    const bool absent = fd < 0 && errno == ENOENT;
    gate_.reset(fd);
    if (absent) return false;
    demand(gate_.get() >= 0, "vendor_gate_open_failed");
    gate();
    return true;
  }

  // The node's identity and its current number, read afresh from offset 0.
  GateIdentity gate() {
    const struct stat held = gateStatus(gate_.get());
    demand(::lseek(gate_.get(), 0, SEEK_SET) == 0, "vendor_gate_seek_failed");
    GateIdentity result;
    result.device = static_cast<uint64_t>(held.st_dev);
    result.inode = static_cast<uint64_t>(held.st_ino);
    result.mode = static_cast<uint64_t>(held.st_mode & 07777);
    demand(uintText(readFd(gate_.get(), kGateLimit), &result.value), "vendor_gate_value_invalid");
    return result;
  }

  Snapshot snapshot() {
    Snapshot value;
    value.boot = readPath("/proc/sys/kernel/random/boot_id", kBootIdLimit);
    if (!value.boot.empty() && value.boot.back() == '\n') value.boot.pop_back();
    demand(token(value.boot), "vendor_gate_boot_id_invalid");
    namespaceId("/proc/self/ns/mnt", &value.self_ns_dev, &value.self_ns_ino);
    namespaceId("/proc/1/ns/mnt", &value.pid1_ns_dev, &value.pid1_ns_ino);
    value.self = systemView(readPath("/proc/self/mountinfo", kMountTableLimit));
    value.pid1 = systemView(readPath("/proc/1/mountinfo", kMountTableLimit));
    value.self_stat_ro = statvfsReadonly("/system");
    value.pid1_stat_ro = statvfsReadonly("/proc/1/root/system");
    return value;
  }

 private:
  Fd gate_{-1};
  Store store_{"/data/.morlund/vendor-remount", 0};
};

// The system partition is shown read-only, on one ext4 device, in both
// namespaces.
inline bool readonly(const Snapshot& value) {
  return token(value.boot) && value.self_ns_ino != 0 && value.pid1_ns_ino != 0 &&
         sameStorage(value.self, value.pid1) && value.self.readonly && value.pid1.readonly &&
         value.self_stat_ro && value.pid1_stat_ro;
}

}  // namespace detail
}  // namespace vendor_remount_gate

#endif  // VENDOR_REMOUNT_GATE_H
