// Starts the Android 4.4 build of the command (tools/build-kitkat-binary.sh)
// on Android 4.4's own linker and libraries where no /system of a phone holds
// them: it opens KitKat's linker at descriptor 9, which the build's test copy
// names as its interpreter (/proc/self/fd/9), and an empty property area at
// descriptor 8, which KitKat's libc maps at start-up (ANDROID_PROPERTY_WORKSPACE)
// and dies without; LD_LIBRARY_PATH names the folder of KitKat's libc.so,
// libm.so and libdl.so. Then it becomes the command, so that every path the
// command inquires about is the one its caller sees.
//   kitkat_start ARGUMENT...                     the test copy, natively (ARM)
//   kitkat_start --qemu QEMU PROGRAM ARGUMENT...  PROGRAM under qemu-arm
// The first form stands in for the command itself (READONLY_PROBE_BIN,
// readonly_device --probe); the second's first three words are the words
// before it (READONLY_PROBE_EMULATOR). Where KitKat's files and the test copy
// are was fixed when this was built (KITKAT_SYSTEM_DIR, KITKAT_TEST_DIR); the
// same names in the environment point a copy of this starter at copies of
// them, as for another user, who may not reach the build's folders. They are
// not passed on to the command.
// Exits 127 with a message when it cannot start the command.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLinkerDescriptor = 9;
constexpr int kPropertyDescriptor = 8;
constexpr char kPropertyWorkspace[] = "8,131072";  // descriptor, size: KitKat's 128 KiB area
constexpr char kSystem[] = KITKAT_SYSTEM_DIR;       // bin/linker, lib/
constexpr char kTest[] = KITKAT_TEST_DIR;           // readonly_probe, property-area

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "kitkat_start: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(127);
}

// Opens `path` read-only at exactly `descriptor`, left open across exec.
void openAt(const std::string& path, int descriptor) {
  const int opened = open(path.c_str(), O_RDONLY);
  if (opened < 0) fail("open " + path);
  if (opened == descriptor) return;
  if (dup2(opened, descriptor) < 0) fail("dup2 " + path);
  close(opened);
}

// The folder the environment names by `name`, else the built-in one; the
// variable is removed either way.
std::string folder(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  std::string chosen = value != nullptr && *value != '\0' ? value : built_in;
  if (unsetenv(name) != 0) fail("unsetenv");
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string system = folder("KITKAT_SYSTEM_DIR", kSystem);
  const std::string test = folder("KITKAT_TEST_DIR", kTest);
  std::string program = test + "/readonly_probe";
  std::vector<char*> words;
  int first = 1;
  if (argc > 3 && std::strcmp(argv[1], "--qemu") == 0) {
    words = {argv[2], argv[3]};
    program = argv[2];
    first = 4;
  } else {
    words = {program.data()};
  }
  words.insert(words.end(), argv + first, argv + argc);
  words.push_back(nullptr);
  openAt(system + "/bin/linker", kLinkerDescriptor);
  openAt(test + "/property-area", kPropertyDescriptor);
  const std::string libraries = system + "/lib";
  if (setenv("LD_LIBRARY_PATH", libraries.c_str(), 1) != 0 ||
      setenv("ANDROID_PROPERTY_WORKSPACE", kPropertyWorkspace, 1) != 0)
    fail("setenv");
  execv(program.c_str(), words.data());
  fail("exec " + program);
}
