/*
 * Starts a child process with its output on a pipe and stays with it until it ends or is killed.
 * runProcess makes the pipe, spawns through SpawnSetup and hands the read end to collect, which
 * alternates between waiting, draining and checking for the exit, and writes what it learns into
 * one ProcessResult. The stop flag is polled between waits of at most 100 ms, so another thread
 * can end the run. findsProgram is a separate lookup that starts nothing.
 */
#include "fleet_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

extern char** environ;

namespace fleet {
namespace {

// Owns one descriptor. reset sets it to -1 after closing, so the destructor cannot close the same
// number again once the system has given it to something else.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// How the program starts: standard input from /dev/null, output and errors
// into OUT, in a process group of its own (a Ctrl-C at the terminal reaches
// the runner, which stops its programs itself), with no signal blocked and
// the signals the runner takes in one thread back at their defaults.
class SpawnSetup {
 public:
  explicit SpawnSetup(int out) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 stay open across exec, while the pipe's own ends, made with
    // O_CLOEXEC, close there.
    posix_spawn_file_actions_adddup2(&actions_, out, 1);
    posix_spawn_file_actions_adddup2(&actions_, out, 2);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setpgroup(&attributes_, 0);
    // Without these flags posix_spawn ignores the mask, the default list and the group set above.
    posix_spawnattr_setflags(&attributes_,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads what is there; false once the pipe reached its end.
bool drain(int fd, std::size_t limit, ProcessResult& result) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      // With a limit of 100 and 90 bytes kept, a read of 30 adds 10 and sets truncated. Reading
      // goes on past the limit, as a full pipe would block the program.
      std::size_t room = limit - std::min(limit, result.output.size());
      result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      if (static_cast<std::size_t>(got) > room) result.truncated = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // An empty but open pipe gives EAGAIN, which relies on the O_NONBLOCK set in collect; end of
    // file or another error gives false.
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

std::optional<int> reap(pid_t pid, int options) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, options);
  } while (got < 0 && errno == EINTR);
  if (got == pid) return status;
  return std::nullopt;
}

// Waits up to 100 ms (or until the deadline) for output; while the pipe is
// closed, 2 ms, as the program then ends at once.
void waitForOutput(int fd, bool open, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  auto step = std::chrono::milliseconds(open ? 100 : 2);
  // A negative timeout would make poll wait without end, so a passed deadline becomes 0; with 30
  // ms left the wait is 30 ms, not 100.
  int timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, std::min(left, step).count()));
  pollfd watched{fd, POLLIN, 0};
  // Once the pipe is closed no descriptor is watched and poll just sleeps; watching it would
  // return at once and spin the loop.
  poll(&watched, open ? 1 : 0, timeout);
}

void collect(int fd, pid_t pid, Clock::time_point deadline, const std::atomic<bool>& stop,
             std::size_t limit, ProcessResult& result) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  bool open = true;
  std::optional<int> status;
  for (;;) {
    waitForOutput(fd, open, deadline);
    if (open) open = drain(fd, limit, result);
    status = reap(pid, WNOHANG);
    if (status) {
      // A program it started may hold the pipe still: what came is kept.
      if (open) drain(fd, limit, result);
      break;
    }
    // The exit is tested before this, so a program already found ended is not marked as timed out.
    // An interruption takes precedence over the deadline.
    result.stopped = stop.load();
    result.timed_out = !result.stopped && Clock::now() >= deadline;
    if (result.stopped || result.timed_out) {
      kill(pid, SIGKILL);
      // This wait blocks until the killed child is reaped, so no zombie stays behind. exit_status
      // stays -1 unless the child had exited just before the kill.
      status = reap(pid, 0);
      break;
    }
  }
  if (status && WIFEXITED(*status)) result.exit_status = WEXITSTATUS(*status);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, Clock::time_point deadline,
                         const std::atomic<bool>& stop, std::size_t output_limit) {
  ProcessResult result;
  int ends[2];
  if (argv.empty() || pipe2(ends, O_CLOEXEC) != 0) {
    result.start_errno = argv.empty() ? EINVAL : errno;
    return result;
  }
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = 0;
  int error;
  {
    SpawnSetup setup(write_end.get());
    error = posix_spawnp(&pid, words[0], setup.actions(), setup.attributes(), words.data(), environ);
  }
  // The parent's copy of the write end has to go, or the pipe would never report its end.
  write_end.reset();
  if (error != 0) {
    result.start_errno = error;
    return result;
  }
  result.started = true;
  collect(read_end.get(), pid, deadline, stop, output_limit, result);
  return result;
}

bool findsProgram(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return executable(program);
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end - start);
    // An empty entry in PATH means the current folder: "/a::/b" tries /a, then ".", then /b.
    if (executable((folder.empty() ? "." : folder) + "/" + program)) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

}  // namespace fleet
