// The command under load on the simulated device: mounts that come and go
// while it reads the mount tables, several commands at once, and the gate's
// number changing while they run.
//
// Churners mount and unmount without pause, in init's mount namespace, whose
// mounts reach the command's as on a phone (the command in a namespace of its
// own, a slave of init's, as an app's), and in the command's, whose stay
// there: tmpfs mounts (some at mount points the kernel escapes), mounts under
// /mnt/shared that propagate both ways, bind mounts of /system, /system/bin
// and an extra mount elsewhere, mounts under /system beside /system/bin and
// over a file, in /system/bin (init's) or in /system (the command's, bound
// from itself: a bind from a file that init's mounts cover would race with
// init's unmount reaching the command's namespace), and mounts made before
// the device's, which stand before /system in both tables and come back
// behind it. Nothing touches "/", "/system", "/system/bin" or the gate
// node, so every report must be byte for byte the quiet device's, taken on
// the same device before the churn. Several thousand extra mounts make every
// read of a mount table cross several read-buffer boundaries.
//
// A deadline ends the runs and the churn, and a test that did not make all
// its runs by then fails, saying how many it made; nothing else is timed.
// Each test prints its figures (runs, commands at once, mount changes or gate
// values written during the runs, the kernel release) on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "standins.h"

namespace {

using Clock = std::chrono::steady_clock;
using device::Namespaces;

constexpr size_t kExtraMounts = 4000;  // in both namespaces
constexpr size_t kEarlyMounts = 200;   // before the device's own, in both namespaces
constexpr size_t kTableRead = 65536;   // the command's mount table reads
constexpr int kAtOnce = 4;             // commands running at the same time
constexpr char kEarlyDir[] = "/mnt/early";
constexpr char kChurnDir[] = "/mnt/churn";
constexpr char kInitBindsDir[] = "/mnt/churn/init-binds";  // bindChurner's for init
constexpr unsigned kQuietMtu = 65536;  // the loopback's own
// Values the gate shows while a writer changes it; all valid for the loopback.
const std::set<unsigned long> kMtus = {1280, 1500, 4096, 9000, 16384, 65535, kQuietMtu};

// ------------------------------------------------------------ shared state

// What the test process, the churners and the runners share: flags that end
// the runs and the churn, the runs claimed, and the changes made.
struct Board {
  std::atomic<bool> stop_runs{false};
  std::atomic<bool> stop_churn{false};
  std::atomic<long> runs_claimed{0};
  std::atomic<int> runners_done{0};
  std::atomic<int> churners_ready{0};  // churners through their first round
  std::atomic<int> churners_failed{0};
  std::atomic<long> changes{0};  // mount changes or gate writes, all churners
};

static_assert(std::atomic<long>::is_always_lock_free, "shared between processes");

// A Board in memory shared with every process forked after it.
class SharedBoard {
 public:
  SharedBoard() {
    void* memory =
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap a shared board");
    board_ = new (memory) Board;
  }
  ~SharedBoard() {
    board_->~Board();
    munmap(board_, sizeof(Board));
  }
  SharedBoard(const SharedBoard&) = delete;
  SharedBoard& operator=(const SharedBoard&) = delete;
  Board& operator*() const { return *board_; }

 private:
  Board* board_;
};

// ------------------------------------------------------------------ workers

// A function run in a forked process, side by side with others; it fills
// its text and returns its status. It must not use gtest assertions.
class Worker {
 public:
  explicit Worker(const std::function<int(std::string& text)>& body) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 for a worker");
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
      close(ends[0]);
      close(ends[1]);
      throw std::runtime_error("fork a worker");
    }
    if (pid_ == 0) {
      close(ends[0]);
      std::string text;
      int status = 125;
      try {
        status = body(text);
      } catch (const std::exception& error) {
        text = error.what();
      }
      for (size_t done = 0; done < text.size();) {
        const ssize_t put = write(ends[1], text.data() + done, text.size() - done);
        if (put <= 0 && errno != EINTR) break;
        if (put > 0) done += static_cast<size_t>(put);
      }
      _exit(status);
    }
    close(ends[1]);
    read_end_ = ends[0];
  }
  ~Worker() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    finish();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Waits for the worker's end: its status (128 + signal if killed) and text.
  standins::ChildReport finish() {
    standins::ChildReport report;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(read_end_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      report.text.append(buffer, static_cast<size_t>(got));
    }
    close(read_end_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    report.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return report;
  }

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
};

using Workers = std::vector<std::unique_ptr<Worker>>;

// Waits until `done` holds or the deadline passes; false on the deadline.
bool waitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// ------------------------------------------------------------------ churners

// One mount a churner makes and takes away again, over and over.
struct Target {
  std::string source;  // "tmpfs", or the path bound at the point
  std::string point;
  bool stands = false;  // mounted when the churn begins: taken away first
};

struct Churner {
  std::string name;
  Namespaces where;  // Init or Command
  std::vector<Target> targets;
};

Target tmpfs(const std::string& point) { return {"tmpfs", point, false}; }
Target bound(const std::string& source, const std::string& point) { return {source, point, false}; }

std::string numbered(const std::string& dir, size_t index) {
  return dir + "/" + std::to_string(index);
}

// Mount points whose names the kernel escapes in a mount table (blank, tab,
// newline, backslash), and one that reads like the system partition's line.
const std::vector<std::string> kOddNames = {"a b", "tab\there", "new\nline", "back\\slash",
                                            "system ro - ext4 /dev/block/x ro"};

// tmpfs mounts in one namespace, some at odd names, and as many under
// /mnt/shared, which show in the other namespace too.
Churner tmpfsChurner(const std::string& side, Namespaces where) {
  Churner churner{side + ": tmpfs and propagated", where, {}};
  const std::string own = std::string(kChurnDir) + "/" + side;
  const std::string shared = std::string(device::kSharedMountsDir) + "/" + side;
  for (size_t index = 0; index < 48; ++index) {
    churner.targets.push_back(tmpfs(numbered(own, index)));
    churner.targets.push_back(tmpfs(numbered(shared, index)));
  }
  for (const std::string& name : kOddNames) churner.targets.push_back(tmpfs(own + "/" + name));
  return churner;
}

// Binds of /system, /system/bin and an extra mount elsewhere; a mount under
// /system beside /system/bin and one over a file (`over`); and the early
// mounts of one half, taken away and made afresh.
Churner bindChurner(const std::string& side, Namespaces where, const std::string& beside,
                    const Target& over, size_t first_early) {
  Churner churner{side + ": binds, under /system, early mounts", where, {}};
  const std::string binds = std::string(kChurnDir) + "/" + side + "-binds";
  churner.targets = {bound("/system", binds + "/system"), bound("/system/bin", binds + "/bin"),
                     bound(numbered(device::kExtraMountsDir, 7), binds + "/extra"), tmpfs(beside),
                     over};
  for (size_t index = first_early; index < first_early + kEarlyMounts / 2; ++index)
    churner.targets.push_back({"tmpfs", numbered(kEarlyDir, index), true});
  return churner;
}

std::vector<Churner> churners() {
  return {tmpfsChurner("init", Namespaces::Init), tmpfsChurner("command", Namespaces::Command),
          bindChurner("init", Namespaces::Init, "/system/app",
                      bound("/system/build.prop", "/system/bin/ota_agent"), 0),
          bindChurner("command", Namespaces::Command, "/system/xbin",
                      bound("/system/build.prop", "/system/build.prop"), kEarlyMounts / 2)};
}

// The mount points the churners need that are not there yet: on the tmpfs at
// /mnt/churn or /mnt/shared, so both namespaces see them.
void makeMountPoints(const std::vector<Churner>& all) {
  for (const Churner& churner : all) {
    for (const Target& target : churner.targets) {
      if (target.point.rfind("/system/", 0) == 0) continue;  // in the image already
      standins::makeDirs(target.point);
    }
  }
}

// Mounts the target if it is not mounted, else takes it away; the new state.
// A bind of a shared mount (in init's namespace) is its peer: it is made
// private, or the mounts made under /system would reach it, and its unmount
// would take theirs along.
bool toggled(const Target& target, bool mounted) {
  const bool bind = target.source != "tmpfs";
  const int result =
      mounted ? umount2(target.point.c_str(), MNT_DETACH)
              : mount(target.source.c_str(), target.point.c_str(), bind ? nullptr : "tmpfs",
                      bind ? MS_BIND : MS_NOSUID | MS_NODEV, nullptr);
  if (result != 0)
    throw std::runtime_error(std::string(mounted ? "umount " : "mount ") + target.point + ": " +
                             std::strerror(errno));
  if (!mounted && bind) standins::changePropagation(target.point, MS_PRIVATE);
  return !mounted;
}

// Changes the churner's mounts until told to stop, then leaves them as it
// found them; its text is the number of changes.
int churn(const Churner& churner, const device::Device& phone, Board& board, std::string& text) {
  if (churner.where == Namespaces::Command) standins::enterMountNamespace(phone.commandNamespace());
  std::vector<bool> mounted;
  for (const Target& target : churner.targets) mounted.push_back(target.stands);
  long changes = 0;
  while (!board.stop_churn.load()) {
    for (size_t index = 0; index < churner.targets.size(); ++index) {
      mounted[index] = toggled(churner.targets[index], mounted[index]);
      board.changes.fetch_add(1, std::memory_order_relaxed);
      ++changes;
    }
    if (changes == static_cast<long>(churner.targets.size())) board.churners_ready.fetch_add(1);
  }
  for (size_t index = 0; index < churner.targets.size(); ++index) {
    if (mounted[index] != churner.targets[index].stands)
      toggled(churner.targets[index], mounted[index]);
  }
  text = std::to_string(changes);
  return 0;
}

// Sets the gate's number to each of kMtus in turn until told to stop, then
// back to the quiet value; its text is the number of writes.
int writeGate(Board& board, std::string& text) {
  long writes = 0;
  while (!board.stop_churn.load()) {
    for (const unsigned long mtu : kMtus) {
      standins::setLoopbackMtu(static_cast<unsigned>(mtu));
      board.changes.fetch_add(1, std::memory_order_relaxed);
      ++writes;
    }
    if (writes == static_cast<long>(kMtus.size())) board.churners_ready.fetch_add(1);
  }
  standins::setLoopbackMtu(kQuietMtu);
  text = std::to_string(writes);
  return 0;
}

// ------------------------------------------------------------------- runners

// What every run under load must show.
struct Expected {
  std::string report;  // the quiet device's
  // Empty: the report is the quiet one byte for byte. Otherwise the GATE_ID
  // line may show any of these values, with the quiet line's identity.
  std::set<unsigned long> gate_values;
};

constexpr char kGateId[] = "GATE_ID=";

// The gate line's value if `line` is the quiet gate line but for its value.
std::optional<unsigned long> gateValue(const std::string& line, const std::string& quiet) {
  const size_t value_at = quiet.rfind(" value=");
  if (quiet.rfind(kGateId, 0) != 0 || value_at == std::string::npos) return std::nullopt;
  const size_t digits = value_at + 7;
  if (line.compare(0, digits, quiet, 0, digits) != 0 || line.size() == digits ||
      line.size() > digits + 19 ||
      line.find_first_not_of("0123456789", digits) != std::string::npos)
    return std::nullopt;
  return std::stoul(line.substr(digits));
}

// How a run differs from what is expected; empty when it does not. The gate
// value it showed goes into `seen`.
std::string deviation(const standins::ProcessResult& run, const Expected& expected,
                      std::map<unsigned long, long>& seen) {
  std::ostringstream why;
  if (run.status != 0 || run.signal != 0 || run.timed_out)
    why << "status " << run.status << " signal " << run.signal
        << (run.timed_out ? " timed out" : "") << "\n";
  if (!run.err.empty()) why << "standard error: " << run.err << "\n";
  const std::vector<std::string> lines = standins::splitLines(run.out);
  const std::vector<std::string> quiet = standins::splitLines(expected.report);
  bool same = run.out == expected.report;
  if (!expected.gate_values.empty()) {
    same = lines.size() == quiet.size() && !run.out.empty() && run.out.back() == '\n';
    for (size_t index = 0; same && index < lines.size(); ++index) {
      if (lines[index] == quiet[index] && quiet[index].rfind(kGateId, 0) != 0) continue;
      const std::optional<unsigned long> value = gateValue(lines[index], quiet[index]);
      same = value && expected.gate_values.count(*value) == 1;
      if (same) ++seen[*value];
    }
  }
  if (!same) {
    size_t line = 0;
    while (line < lines.size() && line < quiet.size() && lines[line] == quiet[line]) ++line;
    why << "the report differs from line " << line + 1 << " on:\n" << run.out;
  }
  return why.str();
}

// Runs the command until the quota is claimed or the runs are stopped. Its
// text: "RUNS DEVIATIONS", the gate values seen as "value=count" words, then
// the first deviations.
int runCommands(const device::Device& phone, const Expected& expected, long quota, Board& board,
                std::string& text) {
  long runs = 0;
  long deviations = 0;
  std::string details;
  std::map<unsigned long, long> seen;
  while (!board.stop_runs.load() && board.runs_claimed.fetch_add(1) < quota) {
    const device::Outcome outcome = phone.run({READONLY_PROBE_BIN, "", false});
    ++runs;
    const std::string why = deviation(outcome.result, expected, seen);
    if (why.empty()) continue;
    if (++deviations <= 3) details += "run " + std::to_string(runs) + ":\n" + why;
  }
  board.runners_done.fetch_add(1);
  text = std::to_string(runs) + " " + std::to_string(deviations);
  for (const auto& [value, count] : seen)
    text += " " + std::to_string(value) + "=" + std::to_string(count);
  text += "\n" + details;
  return 0;
}

// ------------------------------------------------------------------ the test

// How many mounts each mount point of a mount table holds.
std::map<std::string, long> mountPoints(const std::string& table) {
  std::map<std::string, long> points;
  for (const std::string& line : standins::splitLines(table)) {
    std::istringstream words(line);
    std::string point;
    for (int index = 0; index < 5; ++index) words >> point;
    ++points[point];
  }
  return points;
}

// The mount points whose number of mounts differs, with both numbers.
std::string changedMountPoints(const std::map<std::string, long>& before,
                               const std::map<std::string, long>& after) {
  std::map<std::string, std::pair<long, long>> both;
  for (const auto& [point, count] : before) both[point].first = count;
  for (const auto& [point, count] : after) both[point].second = count;
  std::string changed;
  for (const auto& [point, counts] : both) {
    if (counts.first != counts.second)
      changed += point + " " + std::to_string(counts.first) + " -> " +
                 std::to_string(counts.second) + "\n";
  }
  return changed;
}

std::string kernelRelease() {
  utsname name{};
  return uname(&name) == 0 ? name.release : "unknown";
}

struct Figures {
  long runs = 0;
  long deviations = 0;
  long changes = 0;     // by all churners while the commands ran
  std::string churned;  // each churner's name and changes, start to end
  std::map<unsigned long, long> gate_values_seen;
  double seconds = 0;
};

// A worker that loads the device while the commands run; its text is the
// number of changes it made.
struct Background {
  std::string name;
  std::function<int(Board& board, std::string& text)> work;
};

// Mount tables of several thousand lines, and mounts made before the device,
// which stand before its own in both namespaces' tables.
class Load : public testing::Test {
 protected:
  Load() {
    // The device's root goes read-only: the churners' mount points stand on
    // a tmpfs of their own, made before, so both namespaces see them.
    standins::makeDirs(kChurnDir);
    churn_dir_.emplace(standins::mountTmpfs(kChurnDir));
    standins::makeDirs(kEarlyDir);
    for (size_t index = 0; index < kEarlyMounts; ++index) {
      standins::makeDirs(numbered(kEarlyDir, index));
      early_.push_back(standins::mountTmpfs(numbered(kEarlyDir, index), "size=64k"));
    }
    device::Description description;
    description.command_namespace = device::CommandNamespace::Slave;  // an app's, churned apart
    description.extra_mounts = {kExtraMounts, Namespaces::Both};
    description.shared_mounts = true;
    phone_.emplace(description);
    // Init's binds stand on a tmpfs of init's namespace alone: their copies
    // in the command's would receive the mounts init makes under /system,
    // and stay behind when init unmounts the bind.
    standins::makeDirs(kInitBindsDir);
    init_binds_.emplace(standins::mountTmpfs(kInitBindsDir));
    standins::changePropagation(kInitBindsDir, MS_PRIVATE);
  }

  // Runs the command once on the quiet device; every run must end like this.
  std::string quietReport() {
    const device::Outcome quiet = phone_->run({READONLY_PROBE_BIN, "", false});
    EXPECT_EQ(quiet.result.status, 0);
    EXPECT_EQ(quiet.result.err, "");
    EXPECT_NE(quiet.result.out.find("\nGATE_SNAPSHOT_RO=1 "), std::string::npos)
        << quiet.result.out;
    return quiet.result.out;
  }

  // A mount table as a program in the command's place reads it.
  std::string table(const std::string& path) {
    return standins::run({"cat", path}, phone_->commandPlace()).out;
  }

  // A mount made under /mnt/shared in one namespace shows in the other's
  // table: what the churners make there changes both.
  void expectPropagationBothWays() {
    const std::string point = std::string(device::kSharedMountsDir) + "/both-ways";
    const std::string line_part = " " + point + " ";
    standins::makeDirs(point);
    {
      const standins::Mount made = standins::mountTmpfs(point);
      EXPECT_NE(table("/proc/self/mountinfo").find(line_part), std::string::npos)
          << "a mount in init's namespace does not reach the command's";
    }
    const standins::ChildReport seen = standins::inChild(
        [&](std::string& text) {
          standins::enterMountNamespace(phone_->commandNamespace());
          const standins::Mount made = standins::mountTmpfs(point);
          text = standins::readFile("/proc/1/mountinfo");
          return 0;
        },
        false);
    EXPECT_NE(seen.text.find(line_part), std::string::npos)
        << "a mount in the command's namespace does not reach init's: " << seen.text.substr(0, 200);
  }

  // Starts the background workers, waits until each has done a round, then
  // runs `quota` commands, kAtOnce at a time, until the deadline; then stops
  // the background and checks every worker's end. Fails unless all `quota`
  // runs were made: a machine too slow for them must not pass on fewer.
  Figures runUnderLoad(const std::vector<Background>& background, const Expected& expected,
                       long quota, std::chrono::seconds limit) {
    SharedBoard shared;
    Board& board = *shared;
    const Clock::time_point deadline = Clock::now() + limit;
    Workers churning = startBackground(background, board, deadline);
    Figures figures;
    if (board.churners_ready.load() == static_cast<int>(background.size())) {
      const long changes_before = board.changes.load();
      figures = runAtOnce(expected, quota, board, deadline);
      figures.changes = board.changes.load() - changes_before;
    } else {
      ADD_FAILURE() << "a churner did not get through its first round";
    }
    board.stop_churn = true;
    for (size_t index = 0; index < churning.size(); ++index) {
      const standins::ChildReport report = churning[index]->finish();
      EXPECT_EQ(report.status, 0) << background[index].name << " failed: " << report.text;
      figures.churned += (index > 0 ? ", " : "") + background[index].name + " " + report.text;
    }
    EXPECT_EQ(figures.runs, quota) << "made " << figures.runs << " of " << quota
                                   << " runs within the deadline of " << limit.count() << " s";
    return figures;
  }

  // A worker for each of the background; back once each has done a round,
  // one has failed, or the deadline has passed.
  static Workers startBackground(const std::vector<Background>& background, Board& board,
                                 Clock::time_point deadline) {
    Workers churning;
    for (const Background& worker : background)
      churning.push_back(std::make_unique<Worker>([&board, &worker](std::string& text) {
        try {
          return worker.work(board, text);
        } catch (...) {
          board.churners_failed.fetch_add(1);
          throw;
        }
      }));
    waitUntil(
        [&] {
          return board.churners_ready.load() == static_cast<int>(background.size()) ||
                 board.churners_failed.load() > 0;
        },
        deadline);
    return churning;
  }

  // kAtOnce runners that share the quota, until it is used or the deadline passes.
  Figures runAtOnce(const Expected& expected, long quota, Board& board,
                    Clock::time_point deadline) {
    const Clock::time_point start = Clock::now();
    Workers runners;
    for (int index = 0; index < kAtOnce; ++index)
      runners.push_back(std::make_unique<Worker>(
          [&](std::string& text) { return runCommands(*phone_, expected, quota, board, text); }));
    waitUntil([&] { return board.runners_done.load() == kAtOnce; }, deadline);
    board.stop_runs = true;
    Figures figures;
    for (const std::unique_ptr<Worker>& runner : runners) collectRun(runner->finish(), figures);
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
  }

  // Adds up a runner's text (see runCommands).
  void collectRun(const standins::ChildReport& report, Figures& figures) {
    EXPECT_EQ(report.status, 0) << report.text;
    std::istringstream text(report.text);
    long runs = 0;
    long deviations = 0;
    text >> runs >> deviations;
    std::string word;
    while (text.peek() == ' ' && text >> word) {
      const size_t equals = word.find('=');
      figures.gate_values_seen[std::stoul(word.substr(0, equals))] +=
          std::stol(word.substr(equals + 1));
    }
    figures.runs += runs;
    figures.deviations += deviations;
    const size_t details = report.text.find('\n');
    EXPECT_EQ(deviations, 0) << "a runner's reports differed in " << deviations << " of " << runs
                             << " runs; the first ones:\n"
                             << report.text.substr(details + 1);
  }

  std::vector<standins::Mount> early_;  // taken away after the device
  std::optional<standins::Mount> churn_dir_;
  std::optional<device::Device> phone_;
  std::optional<standins::Mount> init_binds_;  // taken away before the device
};

TEST_F(Load, ReportStaysTheQuietOneWhileMountsComeAndGo) {
  const std::string quiet = quietReport();
  ASSERT_EQ(quietReport(), quiet) << "the quiet device's report is not steady";
  const char* const tables[] = {"/proc/self/mountinfo", "/proc/1/mountinfo"};
  std::map<std::string, size_t> sizes;
  std::map<std::string, std::map<std::string, long>> mounts;
  for (const char* path : tables) {
    const std::string text = table(path);
    sizes[path] = text.size();
    mounts[path] = mountPoints(text);
    ASSERT_GT(sizes[path], 3 * kTableRead) << path << " is too small to cross read buffers";
  }
  expectPropagationBothWays();
  const std::vector<Churner> all = churners();
  makeMountPoints(all);
  std::vector<Background> background;
  for (const Churner& churner : all)
    background.push_back({churner.name, [this, &churner](Board& board, std::string& text) {
                            return churn(churner, *phone_, board, text);
                          }});

  const Figures figures = runUnderLoad(background, {quiet, {}}, 400, std::chrono::seconds(240));
  EXPECT_GT(figures.changes, 0);
  EXPECT_EQ(quietReport(), quiet) << "the mounts that never changed show otherwise after the churn";
  for (const char* path : tables)
    EXPECT_EQ(changedMountPoints(mounts[path], mountPoints(table(path))), "")
        << path << ": mounts left behind or taken away by the churn";
  std::printf(
      "mount churn: %ld runs, %d at once, %ld reports not the quiet one, %ld mount changes during "
      "the runs (%.1f s); tables of %zu and %zu bytes (command's, init's) at rest; kernel %s; "
      "changes start to end: %s\n",
      figures.runs, kAtOnce, figures.deviations, figures.changes, figures.seconds,
      sizes["/proc/self/mountinfo"], sizes["/proc/1/mountinfo"], kernelRelease().c_str(),
      figures.churned.c_str());
}

TEST_F(Load, GateNumberChangesWhileCommandsRun) {
  const std::string quiet = quietReport();
  ASSERT_NE(quiet.find("\nGATE_ID="), std::string::npos);
  ASSERT_NE(quiet.find(" value=" + std::to_string(kQuietMtu) + "\n"), std::string::npos) << quiet;
  const std::vector<Background> writer = {{"gate writer", writeGate}};

  const Figures figures = runUnderLoad(writer, {quiet, kMtus}, 200, std::chrono::seconds(150));
  EXPECT_GT(figures.changes, 0);
  EXPECT_EQ(quietReport(), quiet);
  std::string seen;
  for (const auto& [value, count] : figures.gate_values_seen)
    seen += " " + std::to_string(value) + "(" + std::to_string(count) + ")";
  std::printf(
      "gate writer: %ld runs, %d at once, %ld reports off, %ld gate values written during the "
      "runs (%.1f s); values shown (runs):%s; kernel %s\n",
      figures.runs, kAtOnce, figures.deviations, figures.changes, figures.seconds, seen.c_str(),
      kernelRelease().c_str());
}

}  // namespace
