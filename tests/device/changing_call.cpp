// A stand-in for a command that breaks its promise to change nothing: it
// makes exactly one changing call, on scratch that the test made, prints one
// line as the command does and exits 0 when the call succeeded. With "none"
// it makes no such call.
//   changing_call none
//   changing_call utimensat|setxattr|lsetxattr|mount_setattr PATH
//   changing_call rename PATH NEW_PATH
//   changing_call pwrite64|fallocate      (on standard input, opened read-write)
#include <fcntl.h>
#include <linux/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kAttribute[] = "trusted.readonly_probe";

// Makes the call named `call`; its return value, -1 for an unknown name.
long changingCall(const char* call, const char* path, const char* new_path) {
  if (std::strcmp(call, "none") == 0) return 0;
  if (std::strcmp(call, "utimensat") == 0) return utimensat(AT_FDCWD, path, nullptr, 0);
  if (std::strcmp(call, "setxattr") == 0) return setxattr(path, kAttribute, "1", 1, 0);
  if (std::strcmp(call, "lsetxattr") == 0) return lsetxattr(path, kAttribute, "1", 1, 0);
  if (std::strcmp(call, "fallocate") == 0) return fallocate(0, 0, 0, 4096);
  if (std::strcmp(call, "pwrite64") == 0) return pwrite(0, "1", 1, 0) == 1 ? 0 : -1;
  if (std::strcmp(call, "rename") == 0) return rename(path, new_path);
  if (std::strcmp(call, "mount_setattr") == 0) {
    mount_attr attributes = {};
    attributes.attr_set = MOUNT_ATTR_RDONLY;
    return syscall(SYS_mount_setattr, AT_FDCWD, path, 0, &attributes, sizeof attributes);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long result = changingCall(argv[1], argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "");
  std::printf("CALLED=%s result=%ld\n", argv[1], result);
  return result == 0 ? 0 : 1;
}
