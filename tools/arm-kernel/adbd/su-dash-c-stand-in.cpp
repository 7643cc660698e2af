// Stand-in for the `su` of many rooted Android 4.4 phones in the adbd guest
// (KitKat has none of its own): `su -c CMD` runs exactly the one word after
// -c with `/system/bin/sh -c CMD` as root; any further words are dropped, as
// such a `su` drops them. `su` alone starts a root shell. Installed set-uid
// root. Exits 1 with a message on other arguments, 127 when the shell cannot
// start.
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace su_stand_in {

[[noreturn]] void runShell(const char* command) {
  if (setgid(0) != 0 || setuid(0) != 0) {
    std::perror("su (stand-in): cannot become root");
    _exit(1);
  }
  if (command != nullptr) {
    execl("/system/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
  } else {
    execl("/system/bin/sh", "sh", static_cast<char*>(nullptr));
  }
  std::perror("su (stand-in): /system/bin/sh");
  _exit(127);
}

}  // namespace su_stand_in

int main(int argc, char** argv) {
  if (argc == 1) su_stand_in::runShell(nullptr);
  if (argc >= 3 && std::strcmp(argv[1], "-c") == 0) su_stand_in::runShell(argv[2]);
  std::fputs("usage: su [-c COMMAND]   (stand-in: COMMAND is the next word only)\n", stderr);
  return 1;
}
