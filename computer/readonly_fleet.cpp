// readonly_fleet: the README's phone steps on every phone of the computer's
// adb at once (usageText() in fleet_options.cpp says how it is called).
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "fleet_options.h"
#include "fleet_output.h"
#include "fleet_phone.h"

namespace fleet {
namespace {

// Runs one read-only check on many phones in parallel and writes the results into a run folder.
// Options are checked first, then adb's device list is turned into jobs, each job runs in a thread
// of its own, and the results feed the table, summary.json, index.html and the exit status. One
// atomic stop flag links the signal thread to the device listing and to every phone's job. The
// signal watcher must exist before any other thread starts.
constexpr int kNotEveryPhoneRead = 1;
constexpr int kUsage = 2;
// Returned only when the options ask for failure on unproven phones and every phone was read.
constexpr int kUnproven = 3;
// The shell's usual value for a program ended by SIGINT: 128 plus 2.
constexpr int kInterrupted = 130;

// Takes SIGINT, SIGTERM and SIGHUP in one thread of its own and turns them
// into the run's stop flag, so that every phone's clean-up still runs. Made
// before any other thread, which inherits the blocked signals; SIGUSR1 from
// the destructor ends the watch.
class SignalWatcher {
 public:
  explicit SignalWatcher(std::atomic<bool>& stop) : stop_(stop) {
    sigemptyset(&signals_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals_, signal);
    // sigwait needs these signals blocked, and a thread inherits the mask of its creator. Blocking
    // them after the thread has started would leave them free to end the process by default.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { watch(); });
  }
  ~SignalWatcher() {
    // SIGUSR1 is blocked in that thread, so it stays pending if the watcher is busy printing and
    // is taken at the next sigwait. The join then cannot hang on a missed wake-up.
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch() {
    int signal = 0;
    while (sigwait(&signals_, &signal) == 0 && signal != SIGUSR1) {
      // exchange returns the former value, so only the first signal prints the message. Later ones
      // are swallowed and do not cut the clean-up short.
      if (!stop_.exchange(true)) std::cerr << "readonly_fleet: interrupted; removing the binary from the phones\n";
    }
  }

  std::atomic<bool>& stop_;
  sigset_t signals_;
  std::thread thread_;
};

// The time in UTC, as ISO 8601 or for a folder's name.
std::string utcNow(bool for_name) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[64];
  // The form for names has no colons and runs from year to second, so folder names sort by time.
  if (for_name) {
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  } else {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  }
  return text;
}

// The run's folder: --out DIR, which must be new or empty, or a new
// fleet-runs/TIME.
std::optional<std::filesystem::path> makeRunFolder(const Options& options, std::string& error) {
  std::error_code failure;
  std::filesystem::path folder = options.out ? *options.out : "fleet-runs/" + utcNow(true);
  // Only the default name is varied: if TIME is taken, TIME-2 is tried, then TIME-3. A folder
  // given with --out is never renamed and must pass the test for emptiness below.
  for (int attempt = 2; !options.out && std::filesystem::exists(folder, failure); ++attempt) {
    folder = "fleet-runs/" + utcNow(true) + "-" + std::to_string(attempt);
  }
  std::filesystem::create_directories(folder, failure);
  // The overloads with an error code do not throw. A failure to create or to read the folder
  // leaves its code in `failure`, which picks the system's message; with no code set, the folder
  // exists but holds something.
  if (failure || !std::filesystem::is_empty(folder, failure) || failure) {
    error = folder.string() + (failure ? ": " + failure.message() : ": not empty");
    return std::nullopt;
  }
  return std::filesystem::absolute(folder);
}

// The phones to read: the serials named, each with the state adb lists it
// in, or every phone adb lists.
std::vector<DeviceEntry> choosePhones(const Options& options, const std::vector<DeviceEntry>& listed) {
  if (options.serials.empty()) return listed;
  std::vector<DeviceEntry> chosen;
  for (const std::string& serial : options.serials) {
    auto found = std::find_if(listed.begin(), listed.end(), [&](const DeviceEntry& entry) { return entry.serial == serial; });
    // A serial that adb does not list is kept with an empty state, so the phone still gets a job
    // and a result and does not silently drop out of the run.
    chosen.push_back({serial, found == listed.end() ? "" : found->state});
  }
  return chosen;
}

// Reads every phone at once, printing a line as each one finishes.
std::vector<PhoneResult> readPhones(const std::vector<PhoneJob>& jobs, const std::atomic<bool>& stop) {
  // Sized in advance so that each thread fills its own slot. The results thus keep the order of
  // the jobs, whatever order the phones finish in.
  std::vector<PhoneResult> results(jobs.size());
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::size_t> order;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // The index is copied because the loop goes on changing it. The rest is captured by reference,
    // which holds because every thread is joined before this function returns.
    threads.emplace_back([&, i] {
      PhoneResult result = readPhone(jobs[i], stop);
      // The lock is taken only after the slow readPhone, so the phones do not wait for one
      // another.
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(result);
      order.push_back(i);
      finished.notify_one();
    });
  }
  for (std::size_t done = 0; done < jobs.size(); ++done) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition compares counts, so a notification sent before this wait, or two phones
    // finishing together, loses nothing. If the third of three phones ends first, order starts
    // with 2 and results[2] is printed as number 1.
    finished.wait(lock, [&] { return order.size() > done; });
    std::cout << finishedLine(done + 1, jobs.size(), results[order[done]]) << std::endl;
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

// The first case that applies wins: interruption, then a phone not read, then an unproven one.
// With three phones read and two proven, the status is 3 if the option asks for it and 0
// otherwise.
int exitStatus(const Options& options, const std::vector<PhoneResult>& phones, bool interrupted) {
  if (interrupted) return kInterrupted;
  // all_of is true for an empty list, so emptiness is tested apart; otherwise a run without phones
  // would count as fully read.
  bool all_read = !phones.empty() && std::all_of(phones.begin(), phones.end(), [](const PhoneResult& phone) {
    return phone.outcome == Outcome::Read;
  });
  if (!all_read) return kNotEveryPhoneRead;
  bool all_proven = std::all_of(phones.begin(), phones.end(), phoneProven);
  return options.fail_on_unproven && !all_proven ? kUnproven : 0;
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Flushing before the test brings out errors that buffering would hide, such as a full disk. A
  // file that could not be opened also ends as false.
  return static_cast<bool>(out.flush());
}

std::optional<std::vector<DeviceEntry>> listDevices(const Adb& adb, const std::atomic<bool>& stop) {
  ProcessResult listed = runProcess(adbCommand(adb, {"devices"}), Clock::now() + std::chrono::seconds(60), stop, 1 << 20);
  if (!listed.started || listed.exit_status != 0) {
    std::cerr << "readonly_fleet: `adb devices` failed" << (listed.timed_out ? " (no answer in 60 s)" : "") << ":\n"
              << printable(listed.output) << "\n";
    return std::nullopt;
  }
  return parseDevices(listed.output);
}

std::vector<PhoneJob> phoneJobs(const Options& options, const std::vector<DeviceEntry>& phones,
                                const std::filesystem::path& folder) {
  std::vector<PhoneJob> jobs;
  for (std::size_t i = 0; i < phones.size(); ++i) {
    // The paths of the binary and the run folder are absolute, while the phone's own folder stays
    // relative to the run folder. Numbering starts at 1.
    jobs.push_back({options.adb, phones[i].serial, phones[i].state, std::filesystem::absolute(options.binary), folder,
                    "phones/" + phoneFolderName(i + 1, phones[i].serial), std::chrono::seconds(options.time_limit_seconds),
                    std::chrono::seconds(options.cleanup_seconds)});
  }
  return jobs;
}

int run(const Options& options) {
  // A reader of the runner's output that goes away must not end it before every clean-up.
  signal(SIGPIPE, SIG_IGN);
  // Declared before the watcher, so it is destroyed after it: the watcher's thread, which holds a
  // reference to the flag, is joined first.
  std::atomic<bool> stop{false};
  SignalWatcher watcher(stop);
  Clock::time_point started = Clock::now();
  RunInfo info{utcNow(false), 0, options.adb, std::filesystem::absolute(options.binary).string(),
               options.serials, options.time_limit_seconds};
  std::optional<std::vector<DeviceEntry>> listed = listDevices(options.adb, stop);
  if (!listed) return kNotEveryPhoneRead;
  std::vector<DeviceEntry> phones = choosePhones(options, *listed);
  if (phones.empty()) {
    std::cerr << "readonly_fleet: adb lists no phone\n";
    return kNotEveryPhoneRead;
  }
  std::string error;
  // The folder is made only once there are phones to read, so a failed listing or an empty one
  // leaves no folder behind.
  std::optional<std::filesystem::path> folder = makeRunFolder(options, error);
  if (!folder) {
    std::cerr << "readonly_fleet: cannot make the run's folder " << error << "\n";
    return kNotEveryPhoneRead;
  }
  std::cout << "readonly_fleet: " << phones.size() << (phones.size() == 1 ? " phone" : " phones")
            << (options.serials_from_environment ? " (ANDROID_SERIAL)" : "") << ", at most "
            << options.time_limit_seconds << " s each; files in " << folder->string() << std::endl;
  std::vector<PhoneResult> results = readPhones(phoneJobs(options, phones, *folder), stop);
  info.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  info.interrupted = stop;
  // Set before the summary is built, so that summary.json records the status that the run returns
  // when both files are written.
  info.exit_status = exitStatus(options, results, stop);
  nlohmann::json summary = summaryJson(info, results);
  // If summary.json cannot be written, index.html is not tried.
  bool written = writeFile(*folder / "summary.json", summaryText(summary)) &&
                 writeFile(*folder / "index.html", indexHtml(summary));
  std::cout << "\n" << phoneTable(results) << "\n" << (folder->string() + "/index.html") << std::endl;
  // A failed write overrides the status worked out above, even that of an interruption. The table
  // has been printed by then, so the results are still seen.
  if (!written) {
    std::cerr << "readonly_fleet: summary.json or index.html could not be written in " << folder->string() << "\n";
    return kNotEveryPhoneRead;
  }
  return info.exit_status;
}

// A clear message and status 2 for what stops the run before it starts.
std::optional<std::string> startProblem(const Options& options) {
  if (!findsProgram(options.adb.program)) {
    return "no adb: " + options.adb.program +
           " is not an executable program here. Install it (Debian: apt-get install adb) or name it with --adb";
  }
  std::error_code error;
  // The error-code overload makes a missing path a plain false instead of an exception. access
  // then tests that this user may read the file, which its type does not show.
  if (!std::filesystem::is_regular_file(options.binary, error) || access(options.binary.c_str(), R_OK) != 0) {
    return "--binary " + options.binary + ": not a readable file (tools/build-kitkat-binary.sh makes one)";
  }
  return std::nullopt;
}

}  // namespace
}  // namespace fleet

int main(int argc, char** argv) {
  using namespace fleet;
  ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc), std::getenv("ANDROID_SERIAL"));
  if (!parsed.options) {
    std::cerr << "readonly_fleet: " << parsed.error << "\n" << usageText();
    return kUsage;
  }
  // Help is answered before startProblem, so it works on a computer without adb or a binary.
  if (parsed.options->help) {
    std::cout << usageText();
    return 0;
  }
  if (std::optional<std::string> problem = startProblem(*parsed.options)) {
    std::cerr << "readonly_fleet: " << *problem << "\n";
    return kUsage;
  }
  return run(*parsed.options);
}
