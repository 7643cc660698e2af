// sandbox_stand_in: an idle process whose command line, as /proc/PID/cmdline
// shows it, is exactly the bytes it reads from standard input. It reports
// "0" (or the errno of the failed step) on standard output, closes it, and
// then waits to be killed. Built for the machine that runs the tests, so that
// it works the same when the tests themselves run under an emulator.
#include <linux/prctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Fields of /proc/self/stat, counted from 1 as proc(5) does; empty on failure.
std::vector<unsigned long> ownStat() {
  FILE* file = std::fopen("/proc/self/stat", "re");
  if (file == nullptr) return {};
  char text[4096] = {};
  const size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  const char* at = std::strrchr(text, ')');
  if (at == nullptr || size == 0) return {};
  std::vector<unsigned long> fields(4, 0);  // up to the state letter, field 3
  for (at += 4; *at != '\0' && *at != '\n';) {
    char* end = nullptr;
    fields.push_back(std::strtoul(at, &end, 10));
    if (*end != ' ') break;
    at = end + 1;
  }
  return fields;
}

// Points the kernel's view of the arguments at a copy of cmdline; the rest
// of the memory map is handed back unchanged.
int setArguments(const std::string& cmdline) {
  void* area = mmap(nullptr, cmdline.size() + 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return errno;
  char* start = static_cast<char*>(area) + 64;
  std::memcpy(start, cmdline.data(), cmdline.size());
  const std::vector<unsigned long> stat = ownStat();
  if (stat.size() < 52) return EINVAL;
  prctl_mm_map map{};
  map.start_code = stat[26];
  map.end_code = stat[27];
  map.start_stack = stat[28];
  map.start_data = stat[45];
  map.end_data = stat[46];
  map.start_brk = stat[47];
  map.brk = reinterpret_cast<unsigned long>(sbrk(0));
  map.arg_start = reinterpret_cast<unsigned long>(start);
  map.arg_end = map.arg_start + cmdline.size();
  map.env_start = stat[50];
  map.env_end = stat[51];
  map.exe_fd = static_cast<__u32>(-1);
  return prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0) == 0 ? 0 : errno;
}

}  // namespace

int main() {
  const std::string answer =
      std::to_string(setArguments(std::string(std::istreambuf_iterator<char>(std::cin), {})));
  if (write(1, answer.data(), answer.size()) < 0) return 1;
  close(1);
  for (;;) pause();
}
