// systemView against a reference built on stream extraction and the C
// library's major and minor: the same error code, or the same View. It raises
// nothing but "vendor_gate_" codes, and a text whose system line names a
// source that does not exist always raises.
//
// When it runs as root, the target first moves into a private mount namespace
// with a tmpfs /dev of its own, whose /dev/block holds a few nodes (loop
// devices 7:0 and 7:1, links to them, nodes that must be refused), so that
// inputs can reach a proven View. The host's /dev is never changed.
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "property.h"
#include "vendor_remount_gate.h"

namespace {

namespace gate = vendor_remount_gate::detail;
using fuzzing::require;

bool step(int result) { return result == 0; }

bool buildDev() {
  const mode_t block = S_IFBLK | 0600;
  return step(unshare(CLONE_NEWNS)) &&
         step(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) &&
         step(mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755")) &&
         step(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3))) &&
         step(mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5))) &&
         step(mknod("/dev/urandom", S_IFCHR | 0666, makedev(1, 9))) &&
         step(mknod("/dev/loop0", block, makedev(7, 0))) && step(mkdir("/dev/block", 0755)) &&
         step(mknod("/dev/block/loop0", block, makedev(7, 0))) &&
         step(mknod("/dev/block/loop1", block, makedev(7, 1))) &&
         step(chown("/dev/block/loop1", 1000, 1000)) &&
         step(mknod("/dev/block/null", S_IFCHR | 0666, makedev(1, 3))) &&
         step(mknod("/dev/block/file", S_IFREG | 0644, 0)) &&
         step(mkdir("/dev/block/by-name", 0755)) &&
         step(symlink("../loop0", "/dev/block/by-name/system")) &&
         step(symlink("/dev/block/loop1", "/dev/block/by-name/userdata")) &&
         step(symlink("/dev/loop0", "/dev/block/outside"));
}

struct Outcome {
  std::string code;  // empty when a View came back
  gate::View view;
};

bool normalise(const std::string& list, std::string* joined, bool* ro) {
  std::set<std::string> seen;
  bool read_only = false;
  bool read_write = false;
  for (const std::string& item : fuzzing::items(list)) {
    if (item.empty() || !seen.insert(item).second) return false;
    read_only = read_only || item == "ro";
    read_write = read_write || item == "rw";
  }
  if (read_only == read_write) return false;
  seen.erase("ro");
  seen.erase("rw");
  joined->clear();
  for (const std::string& item : seen) *joined += (joined->empty() ? "" : ",") + item;
  *ro = read_only;
  return true;
}

// The code of the system line's proof of its source, or empty and the view filled.
std::string proveSource(const fuzzing::LineWords& words, gate::View* view) {
  char resolved[PATH_MAX] = {};
  if (realpath(words.source.c_str(), resolved) == nullptr)
    return "vendor_gate_block_realpath_failed";
  const std::string path = resolved;
  if (path.rfind("/dev/block/", 0) != 0) return "vendor_gate_block_identity_invalid";
  const int fd = open(resolved, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat status = {};
  const bool proven =
      fd >= 0 && fstat(fd, &status) == 0 && S_ISBLK(status.st_mode) && status.st_uid == 0;
  if (fd >= 0) close(fd);
  if (!proven) return "vendor_gate_block_identity_invalid";
  const std::string expected =
      std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
  if (expected != words.device) return "vendor_gate_mount_device_mismatch";
  view->source = path;
  view->rdev = static_cast<uint64_t>(status.st_rdev);
  return "";
}

Outcome reference(const std::string& text) {
  Outcome outcome;
  int found = 0;
  for (const std::string& line : fuzzing::lines(text)) {
    if (line.find(" - ") == std::string::npos) return {"vendor_gate_mountinfo_invalid", {}};
    fuzzing::LineWords words;
    if (!fuzzing::lineWords(line, &words)) return {"vendor_gate_mountinfo_fields_invalid", {}};
    if (words.point != "/system") continue;
    if (found != 0 || words.root != "/") return {"vendor_gate_system_mount_not_unique", {}};
    bool mount_ro = false;
    bool super_ro = false;
    gate::View& view = outcome.view;
    if (!normalise(words.mount_options, &view.flags, &mount_ro) ||
        !normalise(words.super_options, &view.super_flags, &super_ro)) {
      return {"vendor_gate_mount_options_invalid", {}};
    }
    const std::string code = proveSource(words, &view);
    if (!code.empty()) return {code, {}};
    view.device = words.device;
    view.filesystem = words.filesystem;
    view.readonly = mount_ro && super_ro;
    ++found;
  }
  if (found != 1) return {"vendor_gate_system_mount_missing", {}};
  return outcome;
}

Outcome underTest(const std::string& text) {
  try {
    return {"", gate::systemView(text)};
  } catch (const std::runtime_error& error) {
    const std::string code = error.what();
    require(code.rfind("vendor_gate_", 0) == 0, "only vendor_gate_ codes are raised");
    return {code, {}};
  } catch (...) {
    require(false, "nothing but a runtime_error with a code leaves systemView");
  }
  return {};
}

bool sameView(const gate::View& a, const gate::View& b) {
  return a.source == b.source && a.device == b.device && a.filesystem == b.filesystem &&
         a.flags == b.flags && a.super_flags == b.super_flags && a.rdev == b.rdev &&
         a.readonly == b.readonly;
}

// The text with the source word of its system line replaced by one that does not exist.
std::string withMissingSource(const std::string& text) {
  std::string result;
  for (const std::string& line : fuzzing::lines(text)) {
    fuzzing::LineWords words;
    std::string changed = line;
    if (fuzzing::lineWords(line, &words) && words.point == "/system") {
      const size_t separator = line.find(" - ");
      changed = line.substr(0, separator) + " - " + words.filesystem + " /dev/block/missing-node " +
                words.super_options;
    }
    result += changed + "\n";
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (getuid() != 0 || !buildDev()) {
    std::fprintf(stderr, "system_view: no private /dev; only failing sources are reachable\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzzing::bytesOf(data, size);
  const Outcome got = underTest(text);
  const Outcome expected = reference(text);
  require(got.code == expected.code, "systemView raises the reference's code");
  if (!got.code.empty()) return 0;
  require(sameView(got.view, expected.view), "the View returned is the reference's");
  require(gate::sameStorage(got.view, got.view) == (got.view.filesystem == "ext4"),
          "a View is the same storage as itself exactly when it is ext4");
  require(underTest(withMissingSource(text)).code == "vendor_gate_block_realpath_failed",
          "a system line whose source does not exist raises");
  return 0;
}
