// The building blocks of the remount gate reader that work on descriptors:
// the descriptor owner and the bounded readers, exercised on real pipes,
// files, FIFOs and signals (its rules on text alone: gate_text_test.cpp).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "standins.h"
#include "vendor_remount_gate.h"

namespace {

namespace gate = vendor_remount_gate::detail;

// What a call raised: the error code (empty when it returned) and errno
// right after it.
struct Outcome {
  std::string code;
  // Filled in only when something was raised; after a normal return it stays 0, whatever errno
  // holds.
  int error = 0;
  std::string text;  // the result when nothing was raised
};

// Turns a raise into a value that a table of cases can compare. Only runtime_error is caught, so
// an exception of another kind leaves the helper and fails the test. When the call raises, `text`
// stays empty.
template <typename Call>
Outcome outcomeOf(Call call) {
  Outcome outcome;
  try {
    outcome.text = call();
  } catch (const std::runtime_error& raised) {
    // Has to come before the code is copied: building the string may allocate and change errno.
    outcome.error = errno;
    outcome.code = raised.what();
  }
  return outcome;
}

// The number the next new descriptor gets: unchanged across a call that
// closes everything it opened.
int nextFd() {
  // dup takes the lowest free number. If that is 5 before a call and the call leaves one
  // descriptor open, the next probe gives 6. The duplicate is closed at once, so the probe itself
  // shifts nothing.
  const int fd = dup(2);
  close(fd);
  return fd;
}

// F_GETFD only reads the descriptor's flags and fails with EBADF for a number that is not open, so
// asking changes nothing.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// Bytes 0..250 over and over, NUL included.
std::string bytes(size_t size) {
  std::string text(size, '\0');
  // 251 divides no power of two, so the pattern is out of step at block borders: byte 4096 is 80,
  // not 0. A 4096-byte block that was dropped, doubled or swapped therefore changes the text.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 251);
  return text;
}

// Owns both ends of a pipe and closes in its destructor what it still holds. The value -1 means
// closed or handed over; a test that passes an end to another owner must set it to -1, or the
// number would be closed twice.
struct PipeEnds {
  int read_end = -1;
  int write_end = -1;
  PipeEnds() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end = ends[0];
    write_end = ends[1];
  }
  ~PipeEnds() {
    closeWrite();
    if (read_end >= 0) close(read_end);
  }
  // May be called repeatedly, since the end is set to -1 afterwards. A reader sees the end of
  // input only once each copy of the write end is closed, including one that a forked child
  // inherited.
  void closeWrite() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
};

// --------------------------------------------------------------------- Fd

static_assert(!std::is_convertible_v<int, gate::Fd>, "an Fd is made from an int only explicitly");
// Two owners of one number would both close it, and the second close could hit a descriptor opened
// in between.
static_assert(!std::is_copy_constructible_v<gate::Fd> && !std::is_copy_assignable_v<gate::Fd>,
              "an Fd is never copied");
static_assert(!std::is_move_constructible_v<gate::Fd> && !std::is_move_assignable_v<gate::Fd>,
              "an Fd is never moved");

TEST(Fd, ResetClosesTheHeldDescriptorBeforeTakingTheNewOne) {
  PipeEnds pipe;
  const int first = pipe.read_end;
  const int second = pipe.write_end;
  // Both ends now belong to the Fd, so the pipe's destructor must leave them alone.
  pipe.read_end = pipe.write_end = -1;
  {
    gate::Fd owner(first);
    EXPECT_EQ(owner.get(), first);
    // The held descriptor has to be closed by reset itself, which is why it is checked here and
    // not only after the scope.
    owner.reset(second);
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    EXPECT_EQ(owner.get(), second);
  }
  EXPECT_FALSE(isOpen(second)) << "destruction closes the descriptor held last";
}

TEST(Fd, ClosesExactlyOnce) {
  PipeEnds pipe;
  const int held = pipe.read_end;
  pipe.read_end = -1;
  {
    gate::Fd owner(held);
    owner.reset(-1);
    ASSERT_FALSE(isOpen(held));
    // The freed number goes to the next open; the emptied Fd must leave it be.
    ASSERT_EQ(dup2(pipe.write_end, held), held);
    // `held` is an open descriptor again, now a duplicate of the pipe's write end. Neither this
    // second reset nor the destructor may close it; an Fd that still remembered the old number
    // would.
    owner.reset(-1);
  }
  EXPECT_TRUE(isOpen(held)) << "a descriptor number was closed a second time";
  // The duplicate belongs to no owner, so the test closes it by hand.
  close(held);
}

TEST(Fd, AnEmptyFdCallsNoClose) {
  for (const int value : {-1, -7}) {
    // close on a negative number would set errno to EBADF, so an errno that is still 0 shows that
    // no such call was made. The inner scope ends before the check, which brings the destructor
    // under it too.
    errno = 0;
    {
      gate::Fd empty(value);
      EXPECT_EQ(empty.get(), value) << "the value is stored unchanged";
      empty.reset(-1);
    }
    EXPECT_EQ(errno, 0) << "close(" << value << ") was called";
  }
}

// ----------------------------------------------------------------- readFd

class ReadFd : public ::testing::Test {
 protected:
  standins::TempDir dir_;

  // A descriptor at offset 0 of a regular file that holds text.
  int fileWith(const std::string& text) {
    // Each call overwrites the same file, so a caller has to be done with the earlier descriptor
    // before asking for the next. The caller also closes what it gets and checks it for -1.
    const std::string path = dir_.path() + "/content";
    standins::writeFile(path, text);
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
};

TEST_F(ReadFd, TakesEverythingUpToTheLimitFromPipesAndFiles) {
  // `whole` is true where size does not exceed limit: 4096 bytes fit a limit of 4096, and 4097 do
  // not. The sizes lie around 32, 4096 and 8192, where a reader working in blocks would miscount.
  const struct {
    size_t size;
    size_t limit;
    bool whole;
  } cases[] = {
      {0, 0, true},        {1, 0, false},        {32, 32, true},     {33, 32, false},
      {4096, 4096, true},  {4097, 4096, false},  {4097, 8192, true}, {8192, 8192, true},
      {8193, 8192, false}, {12345, 65536, true},
  };
  for (const auto& c : cases) {
    const std::string content = bytes(c.size);
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    const std::string expected_code = c.whole ? "" : "vendor_gate_read_limit";

    PipeEnds pipe;
    // The whole content goes in before anyone reads. That works because the largest case, 12345
    // bytes, fits a Linux pipe's usual buffer of 65536 bytes; a larger one would block here.
    ASSERT_EQ(write(pipe.write_end, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    // Without this the pipe would not reach its end, and a read that waits for more would hang.
    pipe.closeWrite();
    const Outcome from_pipe = outcomeOf([&] { return gate::readFd(pipe.read_end, c.limit); });
    EXPECT_EQ(from_pipe.code, expected_code) << "pipe";
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of raw bytes. Over
    // the limit the text must be empty, because a part of the content is not handed out.
    EXPECT_TRUE(from_pipe.text == (c.whole ? content : "")) << "pipe";

    const int file = fileWith(content);
    ASSERT_GE(file, 0);
    const Outcome from_file = outcomeOf([&] { return gate::readFd(file, c.limit); });
    close(file);
    EXPECT_EQ(from_file.code, expected_code) << "file";
    EXPECT_TRUE(from_file.text == (c.whole ? content : "")) << "file";
  }
}

TEST_F(ReadFd, ReadsFromTheCurrentPositionAndLeavesTheDescriptorOpen) {
  const int file = fileWith("0123456789");
  ASSERT_GE(file, 0);
  ASSERT_EQ(lseek(file, 4, SEEK_SET), 4);
  // Six bytes are left after offset 4, exactly the limit.
  EXPECT_EQ(gate::readFd(file, 6), "456789");
  EXPECT_TRUE(isOpen(file));
  // A limit of 0 is no error in itself; it raises only if there is a byte to read, as the case of
  // 1 byte with limit 0 above shows.
  EXPECT_EQ(gate::readFd(file, 0), "") << "at the end";
  close(file);
}

TEST_F(ReadFd, AFailedReadRaisesWithTheReadsErrno) {
  const std::string path = dir_.path() + "/written";
  standins::writeFile(path, "secret");
  const int write_only = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const int directory = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  ASSERT_GE(directory, 0);
  // The first two descriptors open without trouble, so the error comes from the read itself. errno
  // tells the causes apart under the one code.
  const struct {
    const char* name;
    int fd;
    int error;
  } cases[] = {
      {"write-only file", write_only, EBADF},
      {"directory", directory, EISDIR},
      {"no descriptor", -1, EBADF},
  };
  for (const auto& c : cases) {
    const Outcome outcome = outcomeOf([&] { return gate::readFd(c.fd, 64); });
    EXPECT_EQ(outcome.code, "vendor_gate_read_failed") << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
  // readFd does not own the descriptor it is given, so both are still open after a failure.
  close(write_only);
  close(directory);
}

// ---------------------------------------------- a read interrupted by a signal

// The syscall number is not compared: under user-mode emulation the kernel
// shows the emulator's host read, whose number differs from the target's.
bool readBlocked(pid_t pid, int fd) {
  char expected[64];
  // The blanks on both sides make it a whole-word match: " 0x5 " does not match 0x51.
  std::snprintf(expected, sizeof expected, " 0x%x ", fd);
  try {
    const std::string line = standins::readFile("/proc/" + std::to_string(pid) + "/syscall");
    // A sleeping process shows the call number, then its arguments in hexadecimal, so the first
    // blank stands right before the first argument, the descriptor. A process that is running
    // shows a single word without a blank and counts as not blocked.
    const size_t blank = line.find(' ');
    return blank != std::string::npos && line.compare(blank, std::strlen(expected), expected) == 0;
  } catch (const std::exception&) {
    // An entry that cannot be read counts as not blocked, so the caller's loop just tries again.
    return false;
  }
}

bool signalPending(pid_t pid, int number) {
  // Signal n is bit n - 1 of the mask: where SIGUSR1 is 10, the bit is 0x200.
  const uint64_t bit = 1ULL << (number - 1);
  for (const std::string& line :
       standins::splitLines(standins::readFile("/proc/" + std::to_string(pid) + "/status"))) {
    // SigPnd holds signals pending for the thread and ShdPnd those for the whole process, where
    // kill puts them; both are checked.
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    // Each of the two labels is 7 characters long, and strtoull skips the tab that follows.
    if (std::strtoull(line.c_str() + 7, nullptr, 16) & bit) return true;
  }
  return false;
}

// A child that waits until `reader` sleeps in a read of `read_end`,
// interrupts that read with SIGUSR1, waits until the signal was taken and only
// then writes `text` into `write_end` and ends.
pid_t interruptingWriter(pid_t reader, int read_end, int write_end, const std::string& text) {
  const pid_t child = fork();
  // The parent returns at once, with the child's ID or with -1 when fork failed. All that follows
  // runs in the child.
  if (child != 0) return child;
  int status = 1;
  try {
    // 600000 tries of 100 microseconds bound the wait to about a minute of sleep, so a reader that
    // does not get there cannot hang the child.
    for (int tries = 0; tries < 600000 && !readBlocked(reader, read_end); ++tries) usleep(100);
    if (readBlocked(reader, read_end) && kill(reader, SIGUSR1) == 0) {
      // Text written before the signal is taken could let the read return data instead of being
      // interrupted, and the case would go untested.
      for (int tries = 0; tries < 600000 && signalPending(reader, SIGUSR1); ++tries) usleep(100);
      if (!signalPending(reader, SIGUSR1) &&
          write(write_end, text.data(), text.size()) == static_cast<ssize_t>(text.size()))
        status = 0;
    }
  } catch (const std::exception&) {
  }
  // Leaves without running destructors or exit handlers: the child holds copies of the parent's
  // objects, and only the parent may tear them down.
  _exit(status);
}

// SIGUSR1 handled by a handler that does not restart system calls.
class NoRestartHandler {
 public:
  NoRestartHandler() {
    struct sigaction action = {};
    // An empty handler is enough. With SIGUSR1's default action the signal would end the test
    // process, and an ignored signal would not interrupt the read.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, &previous_);
  }
  ~NoRestartHandler() { sigaction(SIGUSR1, &previous_, nullptr); }
  NoRestartHandler(const NoRestartHandler&) = delete;
  NoRestartHandler& operator=(const NoRestartHandler&) = delete;

 private:
  struct sigaction previous_ = {};
};

int waitStatus(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal gives 128 plus its number, such as 137 for SIGKILL, so it cannot be mistaken
  // for an exit status of 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ReadFdSignal, AnInterruptedReadIsRepeatedNotReported) {
  // Has to be in place before the child is started, as the child may send the signal as soon as
  // the read blocks.
  NoRestartHandler handler;
  const pid_t self = getpid();
  {
    // The setup does interrupt a plain read.
    PipeEnds pipe;
    const pid_t writer = interruptingWriter(self, pipe.read_end, pipe.write_end, "x");
    ASSERT_GT(writer, 0);
    // If the child ended without writing, the parent's own write end would keep the read waiting
    // for good.
    pipe.closeWrite();
    char byte = 0;
    const ssize_t count = read(pipe.read_end, &byte, 1);
    // Saved now, since waiting for the child may change errno.
    const int error = errno;
    // Status 0 means that the child saw the read block, saw the signal taken and wrote its text.
    // The pipe stays open until then, because that write comes after the interruption and needs a
    // reader.
    EXPECT_EQ(waitStatus(writer), 0);
    ASSERT_EQ(count, -1);
    ASSERT_EQ(error, EINTR);
  }
  PipeEnds pipe;
  const pid_t writer = interruptingWriter(self, pipe.read_end, pipe.write_end, "42\n");
  ASSERT_GT(writer, 0);
  pipe.closeWrite();
  // The same interruption now hits readFd, which has to read again and return the text that
  // arrives afterwards.
  const Outcome outcome = outcomeOf([&] { return gate::readFd(pipe.read_end, 32); });
  EXPECT_EQ(waitStatus(writer), 0);
  EXPECT_EQ(outcome.code, "");
  EXPECT_EQ(outcome.text, "42\n");
}

// --------------------------------------------------------------- readPath

TEST(ReadPath, BelievesOnlyRootOwnedRegularFilesAndClosesWhatItOpens) {
  standins::TempDir dir;
  const std::string d = dir.path();
  standins::writeFile(d + "/file", "content\n");
  standins::makeDirs(d + "/directory");
  // No one opens this FIFO for writing, so an open that waits for a writer would hang the test
  // instead of giving a result.
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  standins::writeFile(d + "/foreign", "content\n");
  // Handing files to another owner takes root's rights, so this test cannot run as an ordinary
  // user.
  ASSERT_EQ(chown((d + "/foreign").c_str(), 1000, 0), 0);
  standins::writeFile(d + "/group", "content\n");
  ASSERT_EQ(chown((d + "/group").c_str(), 0, 1000), 0);
  standins::makeSymlink(d + "/file", d + "/link");
  standins::makeSymlink(d, d + "/linked-dir");
  // "content\n" is 8 bytes, so limit 8 returns it and limit 7 raises. A link as the last component
  // fails the open with ELOOP, while a wrong type or owner is refused with the metadata code.
  const struct {
    std::string path;
    size_t limit;
    std::string code;
    int error;  // 0: errno not checked
    std::string text;
  } cases[] = {
      {d + "/file", 8, "", 0, "content\n"},
      {d + "/group", 8, "", 0, "content\n"},            // only the owner counts
      {d + "/linked-dir/file", 8, "", 0, "content\n"},  // links before the last component are fine
      {d + "/file", 7, "vendor_gate_read_limit", 0, ""},
      {d + "/directory", 4096, "vendor_gate_source_metadata_invalid", 0, ""},
      {d + "/fifo", 4096, "vendor_gate_source_metadata_invalid", 0, ""},
      {d + "/foreign", 4096, "vendor_gate_source_metadata_invalid", 0, ""},
      {d + "/link", 4096, "vendor_gate_source_open_failed", ELOOP, ""},
      {d + "/missing", 4096, "vendor_gate_source_open_failed", ENOENT, ""},
      {d + "/file/below", 4096, "vendor_gate_source_open_failed", ENOTDIR, ""},
  };
  for (const auto& c : cases) {
    // Taken before each call and compared after it, so raising paths are held to closing their
    // descriptor just like the ones that return.
    const int unused = nextFd();
    const Outcome outcome = outcomeOf([&] { return gate::readPath(c.path, c.limit); });
    EXPECT_EQ(outcome.code, c.code) << c.path;
    if (c.error != 0) {
      EXPECT_EQ(outcome.error, c.error) << c.path;
    }
    EXPECT_EQ(outcome.text, c.text) << c.path;
    EXPECT_EQ(nextFd(), unused) << c.path << ": a descriptor was left open";
  }
}

TEST(ReadPath, ReadsKernelFilesWhoseSizeIsZero) {
  const std::string boot = gate::readPath("/proc/sys/kernel/random/boot_id", 128);
  // 36 characters of the ID and a newline. stat reports size 0 for this file, so a reader that
  // trusted the size would return nothing.
  ASSERT_EQ(boot.size(), 37u);
  // The newline is cut off first because token refuses it.
  EXPECT_TRUE(gate::token(boot.substr(0, 36))) << boot;
  EXPECT_EQ(boot.back(), '\n');
  const std::string table = gate::readPath("/proc/self/mountinfo", 2097152);
  // The root field and the mount point are neighbours in a line, so this matches the entry that
  // mounts the root of a filesystem at "/".
  EXPECT_NE(table.find(" / / "), std::string::npos) << table;
}

}  // namespace
