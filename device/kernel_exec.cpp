// kernel_exec: starts a program as it would run on an older kernel, Linux
// 3.10 or 3.4, the kernels Android 4.4 phones ran. The simulated device puts
// it before the command (and after strace, when strace follows the command),
// so that only the command's own process is changed:
//
//   kernel_exec 3.4|3.10 PROGRAM [ARG...]
//
// - Every system call numbered above the kernel's last one answers ENOSYS,
//   through a seccomp filter installed just before the exec. It checks the
//   architecture first: a call of another ABI than the build's (an x86-64
//   program's int 0x80, say) kills the process, as no answer of ours would be
//   the phone's. x32 calls carry numbers far above any last call, so they
//   answer ENOSYS as on a kernel without x32. ARM's private calls (0x0f0000
//   and up: cacheflush, set_tls) stay allowed, as 3.4 had them.
// - On 3.4, which has no /proc/PID/ns/mnt (it came with 3.8), the program
//   sees no namespace files of its own nor init's: an empty read-only tmpfs
//   covers /proc/<its PID>/ns and /proc/1/ns, in a mount namespace of its own
//   copied from the one it was started in, so nothing stays behind.
//
// Exit status 127 with the reason on standard error when it cannot.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The last system call of each kernel, as its release numbered it for this
// build's architecture; the asserts hold them against the installed headers.
#if defined(__x86_64__)
constexpr __u32 kArchitecture = AUDIT_ARCH_X86_64;
constexpr unsigned kLastOf3_4 = 311;   // process_vm_writev
constexpr unsigned kLastOf3_10 = 313;  // finit_module
#elif defined(__arm__)
constexpr __u32 kArchitecture = AUDIT_ARCH_ARM;
constexpr unsigned kLastOf3_4 = 377;   // process_vm_writev
constexpr unsigned kLastOf3_10 = 379;  // finit_module
constexpr unsigned kArmPrivateCalls = 0x0f0000;
static_assert(__ARM_NR_BASE == kArmPrivateCalls, "ARM's private calls start at 0x0f0000");
#else
#error "kernel_exec knows the system call numbers of x86-64 and 32-bit ARM only"
#endif
static_assert(__NR_process_vm_writev == kLastOf3_4, "3.4's last call, by the installed headers");
static_assert(__NR_finit_module == kLastOf3_10, "3.10's last call, by the installed headers");

[[noreturn]] void fail(const std::string& step) {
  std::fprintf(stderr, "kernel_exec: %s: %s\n", step.c_str(), std::strerror(errno));
  std::fflush(stderr);
  _exit(127);
}

void check(bool done, const std::string& step) {
  if (!done) fail(step);
}

// Allows calls up to `last` (and ARM's private ones); ENOSYS above it.
std::vector<sock_filter> ceiling(unsigned last) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
#if defined(__arm__)
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kArmPrivateCalls, 2, 0));
#endif
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, last, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

void installCeiling(unsigned last) {
  std::vector<sock_filter> program = ceiling(last);
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  check(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "PR_SET_NO_NEW_PRIVS");
  check(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0, "install the seccomp filter");
}

void coverWithEmptyTmpfs(const std::string& dir) {
  check(mount("none", dir.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=0555") == 0,
        "cover " + dir);
}

// The mount-namespace files of 3.4: none, for this process and for init.
void hideNamespaceFiles() {
  check(unshare(CLONE_NEWNS) == 0, "unshare the mount namespace");
  check(mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make /proc private");
  coverWithEmptyTmpfs("/proc/" + std::to_string(getpid()) + "/ns");
  coverWithEmptyTmpfs("/proc/1/ns");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kernel = argc >= 3 ? argv[1] : "";
  if (kernel != "3.4" && kernel != "3.10") {
    std::fprintf(stderr, "usage: kernel_exec 3.4|3.10 PROGRAM [ARG...]\n");
    return 2;
  }
  if (kernel == "3.4") hideNamespaceFiles();
  installCeiling(kernel == "3.4" ? kLastOf3_4 : kLastOf3_10);
  execvp(argv[2], argv + 2);
  fail(std::string("exec ") + argv[2]);
}
