// Stand-in for the `su` of Android 4.4's engineering builds in the adbd guest:
// `su [UID [COMMAND [ARGUMENT...]]]` becomes UID (a number, 0 when left out)
// and runs COMMAND with its arguments, found through PATH, or else a shell.
// As there, only root and the shell user (2000) may use it. Installed set-uid
// root. Exits 1 with a message when refused, 127 when the command cannot start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace su_stand_in {

constexpr uid_t kShellUser = 2000;

bool allowed(uid_t caller) {
  return caller == 0 || caller == kShellUser;
}

[[noreturn]] void runAs(uid_t uid, char** command) {
  if (setgid(uid) != 0 || setuid(uid) != 0) {
    std::perror("su (stand-in): cannot change user");
    _exit(1);
  }
  if (command[0] != nullptr) {
    execvp(command[0], command);
    std::perror(command[0]);
  } else {
    execl("/system/bin/sh", "sh", static_cast<char*>(nullptr));
    std::perror("su (stand-in): /system/bin/sh");
  }
  _exit(127);
}

}  // namespace su_stand_in

int main(int argc, char** argv) {
  if (!su_stand_in::allowed(getuid())) {
    std::fprintf(stderr, "su: uid %u not allowed to su\n", static_cast<unsigned>(getuid()));
    return 1;
  }
  uid_t uid = argc > 1 ? static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10)) : 0;
  static char* none[] = {nullptr};
  su_stand_in::runAs(uid, argc > 2 ? argv + 2 : none);
}
