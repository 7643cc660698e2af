// Programs and functions run in child processes of the test.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "failure.h"
#include "standins.h"

namespace standins {
namespace {

// Forks children and talks to them over pipes: run executes a program, inChild calls a function,
// MountNamespace keeps a prepared namespace open, and StandIn starts the helper program. End of
// file carries the protocol: a reader finishes only when every copy of the write end is closed, so
// the parent drops the ends it does not use right after the fork. The children finish through exec
// or _exit, which keeps them from flushing stdio buffers copied from the parent.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int ends[2];
    // O_CLOEXEC drops both ends at exec, while the copies dup2 makes stay open. Without it a
    // program would hold the write end of its own input and never see that input end.
    check(pipe2(ends, O_CLOEXEC), "pipe2");
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read_end >= 0) close(read_end);
    // The destructor closes again; -1 keeps it from closing a number that has since been reused.
    read_end = -1;
  }
  void closeWrite() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
};

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // An error ends the writing silently, so a reader that has gone away raises nothing here.
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

// Reads a descriptor to its end.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

void makeMountsPrivate() {
  if (unshare(CLONE_NEWNS) != 0) fail("unshare mount namespace");
  // The copied mounts keep their peer groups, so without this step mounts made here could spread
  // back to the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make / private");
}

// The device and inode of "/" as the caller sees it.
std::pair<dev_t, ino_t> rootIdentity() {
  struct stat root {};
  check(stat("/", &root), "stat /");
  return {root.st_dev, root.st_ino};
}

}  // namespace

void enterMountNamespace(int fd) {
  char cwd[4096];
  // setns moves the root and working directory to the new namespace's root, so both are noted
  // beforehand.
  if (getcwd(cwd, sizeof cwd) == nullptr) fail("getcwd");
  const std::pair<dev_t, ino_t> before = rootIdentity();
  check(setns(fd, CLONE_NEWNS), "enter a mount namespace");
  if (rootIdentity() != before) {
    // The comparison sets no errno, so one is chosen for the message.
    errno = EXDEV;
    fail("the mount namespace's root is not the sandbox's root");
  }
  check(chdir(cwd), std::string("chdir ") + cwd);
}

namespace {

[[noreturn]] void childFailure(const std::string& why) {
  // Once execChild has redirected descriptor 2, this text arrives in ProcessResult::err.
  writeAll(2, why + "\n");
  _exit(127);
}

// A program starts with every signal at its default action and none blocked,
// as a phone's shell starts the command: what this process ignores (SIGPIPE,
// see run) or blocks stays here. Handlers need nothing: exec resets them.
void defaultSignals() {
  for (int number = 1; number < NSIG; ++number) {
    // sigaction fails for numbers that cannot be queried, and the loop passes over them.
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
      signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Groups change before the uid, since giving up uid 0 also gives up the right to change them. The
// conditions ask whether a value is present, so an id of 0 is applied too.
void switchIdentity(const RunOptions& options) {
  if (options.gid || options.uid) check(setgroups(0, nullptr), "setgroups");
  if (options.gid) check(setresgid(*options.gid, *options.gid, *options.gid), "setresgid");
  if (options.uid) check(setresuid(*options.uid, *options.uid, *options.uid), "setresuid");
}

[[noreturn]] void execChild(const std::vector<std::string>& argv, const RunOptions& options,
                            Pipe& in, Pipe& out, Pipe& err) {
  try {
    setpgid(0, 0);
    defaultSignals();
    check(dup2(in.read_end, 0), "dup2 stdin");
    check(dup2(out.write_end, 1), "dup2 stdout");
    check(dup2(err.write_end, 2), "dup2 stderr");
    // The outputs are redirected by now, so a failure in these steps reaches the caller. Entering
    // namespaces and prepare come before the identity switch because mounting needs the privileges
    // it may take away.
    if (options.mount_namespace >= 0) enterMountNamespace(options.mount_namespace);
    if (options.own_mount_namespace) makeMountsPrivate();
    if (options.prepare) options.prepare();
    switchIdentity(options);
    std::vector<char*> words;
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    execvp(words[0], words.data());
    fail("exec " + argv[0]);
  } catch (const std::exception& error) {
    childFailure(error.what());
  }
}

long millisecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 2 s and 500000000 ns give 2500.
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Collects both outputs until they close or the deadline passes.
bool collect(Pipe& out, Pipe& err, ProcessResult& result, long deadline) {
  // A grandchild that keeps an output open holds this loop until the deadline, even after the
  // program itself has exited.
  while (out.read_end >= 0 || err.read_end >= 0) {
    // poll ignores negative descriptors, so a closed pipe drops out while the other is still
    // watched.
    pollfd polled[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    const long left = deadline - millisecondsNow();
    if (left <= 0) return false;
    const int ready = poll(polled, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fail("poll");
    Pipe* pipes[2] = {&out, &err};
    std::string* texts[2] = {&result.out, &result.err};
    for (int which = 0; which < 2; ++which) {
      // A hangup without data also sets revents; the read then returns 0 and the pipe is closed.
      if (polled[which].fd < 0 || polled[which].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(polled[which].fd, buffer, sizeof buffer);
      if (got > 0) texts[which]->append(buffer, static_cast<size_t>(got));
      if (got == 0 || (got < 0 && errno != EINTR)) pipes[which]->closeRead();
    }
  }
  return true;
}

void decodeStatus(int status, ProcessResult& result) {
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

std::vector<std::string> withEmulator(const std::string& emulator,
                                      const std::vector<std::string>& argv) {
  std::vector<std::string> words;
  size_t start = 0;
  // Splits at spaces only, without quoting. For "a  b" the second space gives an empty piece at
  // start 2, which is skipped, and "b" starts at 3.
  while (start < emulator.size()) {
    size_t end = emulator.find(' ', start);
    if (end == std::string::npos) end = emulator.size();
    if (end > start) words.push_back(emulator.substr(start, end - start));
    start = end + 1;
  }
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::runtime_error("run: empty argv");
  Pipe in, out, err;
  const pid_t pid = static_cast<pid_t>(check(fork(), "fork"));
  if (pid == 0) execChild(argv, options, in, out, err);
  // Parent and child both set the group, so it exists whichever of them runs first.
  setpgid(pid, pid);
  in.closeRead();
  out.closeWrite();
  err.closeWrite();
  // Writing to a program that has closed its input would otherwise kill this process. The setting
  // stays in force after run returns.
  signal(SIGPIPE, SIG_IGN);
  writeAll(in.write_end, options.input);
  in.closeWrite();
  ProcessResult result;
  const long deadline = millisecondsNow() + 1000L * options.timeout_seconds;
  if (!collect(out, err, result, deadline)) {
    result.timed_out = true;
    // A negative number addresses the whole process group, so programs started by the child die
    // too.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  decodeStatus(status, result);
  return result;
}

// The body works on a copy of the caller's memory: only text and the low eight bits of its return
// value come back, so 256 arrives as 0.
ChildReport inChild(const std::function<int(std::string& text)>& body, bool own_mount_namespace) {
  Pipe report;
  const pid_t pid = static_cast<pid_t>(check(fork(), "fork"));
  if (pid == 0) {
    report.closeRead();
    std::string text;
    int status = 125;
    try {
      if (own_mount_namespace) makeMountsPrivate();
      status = body(text);
    } catch (const std::exception& error) {
      text = error.what();
    }
    writeAll(report.write_end, text);
    _exit(status);
  }
  report.closeWrite();
  ChildReport result;
  // Reading comes before waiting: a child whose text overfills the pipe blocks until someone
  // reads, and would never exit.
  result.text = drain(report.read_end);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

MountNamespace::MountNamespace(const std::function<void()>& prepare) {
  Pipe ready, hold;
  const pid_t pid = static_cast<pid_t>(check(fork(), "fork"));
  if (pid == 0) {
    ready.closeRead();
    // If the child kept this write end, its own read below would never reach end of file.
    hold.closeWrite();
    std::string answer = "ok";
    try {
      check(unshare(CLONE_NEWNS), "unshare mount namespace");
      if (prepare) prepare();
    } catch (const std::exception& error) {
      answer = error.what();
    }
    writeAll(ready.write_end, answer);
    ready.closeWrite();
    char byte;  // stays until the namespace is open elsewhere
    while (read(hold.read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  ready.closeWrite();
  hold.closeRead();
  const std::string answer = drain(ready.read_end);
  // The /proc entry exists only while the child lives, so it is opened before hold is released. A
  // child that dies early leaves an empty answer, which counts as failure.
  if (answer == "ok")
    fd_ = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  const int error = errno;
  // Closing hold ends the child's read; the child is reaped before anything is thrown.
  hold.closeWrite();
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (answer != "ok") throw std::runtime_error("make a mount namespace: " + answer);
  errno = error;
  if (fd_ < 0) fail("open the new mount namespace");
}

MountNamespace::~MountNamespace() {
  if (fd_ >= 0) close(fd_);
}

std::string nulJoined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    joined += word;
    joined += '\0';
  }
  return joined;
}

namespace {

// What /proc/PID/cmdline shows for arguments that end without a NUL: only
// the text up to and with the first NUL.
std::string shownCmdline(const std::string& cmdline) {
  // "ab\0cd" is shown as "ab\0", while "abcd" has no NUL and is returned whole.
  if (cmdline.empty() || cmdline.back() == '\0') return cmdline;
  const size_t nul = cmdline.find('\0');
  return nul == std::string::npos ? cmdline : cmdline.substr(0, nul + 1);
}

// The stand-in program: the one built for this machine, or the one that
// READONLY_PROBE_STAND_IN names. A cross build's tests name its target's own
// when they run on the target's kernel rather than under an emulator.
std::string standInProgram() {
  const char* named = std::getenv("READONLY_PROBE_STAND_IN");
  return named != nullptr && *named != '\0' ? named : SANDBOX_STAND_IN;
}

}  // namespace

// The stand-in is a separate program built for the machine that runs the
// tests, so it works the same when the tests run under an emulator.
StandIn::StandIn(const std::string& cmdline) {
  const std::string program = standInProgram();
  Pipe in, out;
  pid_ = static_cast<pid_t>(check(fork(), "fork"));
  if (pid_ == 0) {
    defaultSignals();
    // Exiting without output leaves the answer empty, which the check below rejects.
    if (dup2(in.read_end, 0) < 0 || dup2(out.write_end, 1) < 0) _exit(127);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  in.closeRead();
  out.closeWrite();
  signal(SIGPIPE, SIG_IGN);
  writeAll(in.write_end, cmdline);
  in.closeWrite();
  // The helper closes its output only after setting its arguments, so the read of /proc that
  // follows cannot come too early.
  const std::string answer = drain(out.read_end);
  const std::string shown = readFile("/proc/" + std::to_string(pid_) + "/cmdline");
  if (answer != "0" || shown != shownCmdline(cmdline)) {
    // A constructor that throws gets no destructor call, so the child is killed and reaped here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    errno = std::atoi(answer.c_str());
    fail("stand-in process " + program + " did not take its command line");
  }
}

StandIn::~StandIn() {
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace standins
