// kernel_calls: a stand-in for the command that shows what the kernel
// answers in the command's place. Started as the command is,
//   kernel_calls PID
// it calls getrandom (Linux 3.17, after 3.10's last call), kcmp (3.5, the
// first call after 3.4's last; it only compares its own two descriptors) and
// process_vm_writev (3.4's own last call; to itself, with nothing to write)
// directly, stats the mount namespace files of itself, of init and of
// process PID, and prints one line:
//   getrandom=A kcmp=A vm_writev=A self_ns=A pid1_ns=A pid_ns=A
// where A is "ok", "ENOSYS", "ENOENT" or "refused" (any other error).
// 3.10's own last call, finit_module, is not made: on a kernel without
// module support it answers ENOSYS whatever the ceiling, so it cannot show
// a ceiling one too low.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

const char* answer(long result) {
  if (result >= 0) return "ok";
  if (errno == ENOSYS) return "ENOSYS";
  if (errno == ENOENT) return "ENOENT";
  return "refused";
}

const char* statAnswer(const std::string& path) {
  struct stat status {};
  return answer(stat(path.c_str(), &status));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  unsigned char byte = 0;
  const char* getrandom = answer(syscall(SYS_getrandom, &byte, 1, 0));
  constexpr int kKcmpFile = 0;  // KCMP_FILE
  const char* kcmp = answer(syscall(SYS_kcmp, getpid(), getpid(), kKcmpFile, 0, 0));
  const char* vmWritev =
      answer(syscall(SYS_process_vm_writev, getpid(), nullptr, 0, nullptr, 0, 0));
  std::printf("getrandom=%s kcmp=%s vm_writev=%s self_ns=%s pid1_ns=%s pid_ns=%s\n", getrandom, kcmp,
              vmWritev, statAnswer("/proc/self/ns/mnt"), statAnswer("/proc/1/ns/mnt"),
              statAnswer(std::string("/proc/") + argv[1] + "/ns/mnt"));
  return 0;
}
