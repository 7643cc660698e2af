/*
 * Takes one phone through its steps over adb and judges the reports that come back. readPhone
 * makes the phone's folder, and stepsOnPhone runs the steps through a Link, which knows the
 * deadline and logs each adb command in PhoneFiles. A step that cannot go on throws StepFailed,
 * which ends the steps and becomes the phone's outcome and a note. The state in phone.binary then
 * decides whether a separate clean-up follows. The reports are read last, when the evidence from
 * all steps is in; phoneVerdict and phoneProven work from those readings.
 */
#include "fleet_phone.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <thread>

namespace fleet {
namespace {

constexpr std::size_t kOutputLimit = 16u << 20;  // per adb command; a mount table is far less
// Limits only what adb.log keeps of a command's output; the steps' own files get all that was
// captured.
constexpr std::size_t kLogOutputLimit = 64u << 10;

using Seconds = std::chrono::duration<double>;

// Ends the steps of a phone. stepsOnPhone takes over both fields; removeBinary uses only the
// message, so a failed clean-up does not change the outcome.
struct StepFailed {
  Outcome outcome;
  std::string message;
};

// The phone's folder: the files of its steps and adb.log, every adb command
// run for it with its status and what it printed.
class PhoneFiles {
 public:
  // The folder must exist already, as opening a file does not make one. log_ is opened from
  // folder_, so folder_ has to stay declared before it.
  PhoneFiles(std::filesystem::path folder, Clock::time_point started)
      : folder_(std::move(folder)), started_(started), log_(folder_ / "adb.log", std::ios::binary) {}

  bool write(const std::string& name, std::string_view text) {
    std::ofstream out(folder_ / name, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // The flush brings a write error, such as a full disk, into the result; left to the destructor
    // it would go unnoticed.
    return static_cast<bool>(out.flush());
  }

  void logCommand(const std::vector<std::string>& argv, const ProcessResult& result, Clock::time_point began) {
    log_ << std::fixed << std::setprecision(3) << "[+" << Seconds(began - started_).count() << " s]";
    for (const std::string& word : argv) log_ << ' ' << shellQuote(word);
    log_ << "\n  -> " << describe(result) << " after " << Seconds(Clock::now() - began).count() << " s, "
         << result.output.size() << " bytes\n";
    log_.write(result.output.data(), static_cast<std::streamsize>(std::min(result.output.size(), kLogOutputLimit)));
    // The line end is added so that the next entry starts on a line of its own; the flush keeps
    // the entry even if the runner is killed later.
    log_ << (result.output.empty() || result.output.back() == '\n' ? "" : "\n") << std::flush;
  }

 private:
  static std::string describe(const ProcessResult& result) {
    // The exit status is named only when none of the three other endings applies.
    if (!result.started) return std::string("not started: ") + std::strerror(result.start_errno);
    if (result.stopped) return "stopped (the run was interrupted)";
    if (result.timed_out) return "killed at the phone's time limit";
    return "exit status " + std::to_string(result.exit_status);
  }

  std::filesystem::path folder_;
  Clock::time_point started_;
  std::ofstream log_;
};

// adb for one phone until a deadline. When adb fails and no longer lists
// the phone as "device", the phone is away: a patient link waits for it to
// come back until the deadline, then gives up as lost; an impatient one
// gives up at once.
class Link {
 public:
  using Accepted = std::function<bool(const ProcessResult&)>;

  // The job, the files and the stop flag are held by reference and must outlive the link.
  Link(const PhoneJob& job, PhoneFiles& files, Clock::time_point deadline, const std::atomic<bool>& stop,
       bool patient)
      : job_(job), files_(files), deadline_(deadline), stop_(stop), patient_(patient) {}

  // Runs `adb -s SERIAL WORDS...` until ACCEPTED, or until the phone answers
  // otherwise (returned for the caller to judge). Throws StepFailed.
  ProcessResult run(const std::vector<std::string>& words, const Accepted& accepted) {
    // Each round runs the whole command again after the phone came back, so a command passed here
    // has to bear being run more than once.
    for (;;) {
      ProcessResult result = adb(words, deadline_, stop_);
      if (!result.started) {
        throw StepFailed{Outcome::Failed, std::string("adb could not be started: ") + std::strerror(result.start_errno)};
      }
      if (result.stopped) throw StepFailed{Outcome::Stopped, "the run was interrupted"};
      if (result.timed_out) throw timeUp();
      // A refused result is returned when adb still lists the phone as "device": the failure is
      // then the command's, not the connection's. A failed push on a connected phone thus reaches
      // pushBinary, which reports it. Callers therefore have to check the result again.
      if (accepted(result)) return result;
      std::string state = currentState();
      if (state == "device") return result;
      if (!patient_) throw StepFailed{Outcome::Lost, "adb cannot reach the phone (" + state + ")"};
      waitForPhone(state);
    }
  }

  // Runs LINE in the phone's shell, its status printed last.
  StepAnswer shell(std::string_view line) {
    // Both are asked for: adb's own success, and an answer that readStep finds complete. Otherwise
    // run() looks at the phone's state and may run the line again.
    ProcessResult result = run({"shell", withStatus(line)}, [](const ProcessResult& done) {
      return done.exit_status == 0 && readStep(done.output).complete;
    });
    // May still be incomplete, when the phone is connected but the line did not end as it should;
    // the steps that depend on it check complete.
    return readStep(result.output);
  }

 private:
  ProcessResult adb(const std::vector<std::string>& words, Clock::time_point deadline, const std::atomic<bool>& stop) {
    std::vector<std::string> argv = phoneCommand(job_.adb, job_.serial, words);
    Clock::time_point began = Clock::now();
    ProcessResult result = runProcess(argv, deadline, stop, kOutputLimit);
    files_.logCommand(argv, result, began);
    return result;
  }

  // "device", or what adb says instead (its state, or its error's first line).
  std::string currentState() {
    // Has ten seconds of its own and ignores the stop flag, so that timeUp can still ask when the
    // deadline has already passed.
    ProcessResult result = adb({"get-state"}, Clock::now() + std::chrono::seconds(10), never_);
    std::string text = result.output.substr(0, result.output.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Comes before the text is used, since what adb printed before it was killed is no answer.
    if (result.timed_out) return "no answer from adb";
    return text.empty() ? "adb printed nothing" : text;
  }

  // Tells a slow phone from one that is gone: only a phone that adb still lists as "device" counts
  // as timed out, any other answer as lost.
  StepFailed timeUp() {
    std::string state = currentState();
    if (state == "device") return {Outcome::TimedOut, "its time ran out while the phone still answered"};
    return {Outcome::Lost, "the phone went away (adb: " + state + ") and its time ran out"};
  }

  // Until adb lists the phone as "device" again; throws when the time runs
  // out first. A wait-for-device that fails at once is tried again a second later.
  void waitForPhone(const std::string& state) {
    ProcessResult waited = adb({"wait-for-device"}, deadline_, stop_);
    // Without the pause, an adb that fails at once would be started over and over by the loop in
    // run().
    if (waited.exit_status != 0 && !waited.timed_out) waitAWhile();
    // Checked before the deadline, so that an interrupted run is not reported as a lost phone.
    if (stop_) throw StepFailed{Outcome::Stopped, "the run was interrupted"};
    if (Clock::now() >= deadline_) {
      throw StepFailed{Outcome::Lost, "the phone went away (adb: " + state + ") and did not come back in its time"};
    }
  }

  void waitAWhile() {
    // Sleeps in short pieces, so that an interruption is noticed within about 50 ms, and does not
    // wait past the deadline.
    Clock::time_point until = std::min(deadline_, Clock::now() + std::chrono::seconds(1));
    while (!stop_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  const PhoneJob& job_;
  PhoneFiles& files_;
  Clock::time_point deadline_;
  const std::atomic<bool>& stop_;
  bool patient_;
  const std::atomic<bool> never_{false};  // adb's answer about the phone is waited for even when stopping
};

// What the steps collect for the reader, beside the phone's result.
struct Collected {
  // Entry i belongs to phone.reports[i]; runCommand adds to both in the same pass.
  std::vector<std::string> raw_reports;
  report_reader::Evidence evidence;
};

std::string firstLine(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.empty() ? "no output" : line;
}

void readIdentityStep(Link& link, PhoneFiles& files, PhoneResult& phone, Collected& collected) {
  StepAnswer who = link.shell(identityLine());
  // Written before the check, so that an incomplete answer can still be looked at in the phone's
  // folder.
  files.write("identity.txt", who.text);
  if (!who.complete) throw StepFailed{Outcome::Failed, "the phone's shell did not run the identity line to its end"};
  phone.identity = readIdentity(who.text);
  if (!phone.identity.kernel.empty()) collected.evidence.kernel_version = phone.identity.kernel;
}

RootRoute findRoute(Link& link, PhoneResult& phone) {
  // A root adbd needs no su at all, so it is tried first; after that the first form of su that
  // shows root is taken. Needs phone.identity from readIdentityStep.
  if (adbdIsRoot(phone.identity)) return RootRoute::AdbdRoot;
  for (RootRoute route : {RootRoute::SuDashC, RootRoute::SuZero}) {
    if (showsRoot(link.shell(routeCheckLine(route)).text)) return route;
  }
  // No route is not a failure: the steps go on, and the command's refusal becomes the report.
  phone.notes.push_back("no root route: adbd's shell is not root and neither su -c nor su 0 gave root; "
                        "the command runs without root, which it refuses");
  return RootRoute::None;
}

void pushBinary(Link& link, const PhoneJob& job, PhoneResult& phone) {
  // Set before the push, because a push that breaks off may leave a file behind. If a later step
  // throws, the state is still Unknown and stepsOnPhone runs the clean-up.
  phone.binary = BinaryState::Unknown;
  ProcessResult pushed = link.run({"push", job.binary.string(), std::string(kTarget)},
                                  [](const ProcessResult& done) { return done.exit_status == 0; });
  if (pushed.exit_status != 0) throw StepFailed{Outcome::Failed, "adb push failed: " + firstLine(pushed.output)};
}

// chmod and the process finder, in one line.
void findHandoffs(Link& link, PhoneFiles& files, PhoneResult& phone) {
  StepAnswer found = link.shell(handoffLine());
  files.write("finder.txt", found.text);
  if (!found.complete) throw StepFailed{Outcome::Failed, "the process finder did not run to its end"};
  // Looked for as a whole line end, marker and newline together, in the text the finder shares
  // with chmod.
  if (found.text.find(std::string(kChmodFailed) + "\n") != std::string::npos) {
    throw StepFailed{Outcome::Failed, "chmod 755 " + std::string(kTarget) + " failed"};
  }
  Handoffs handoffs = readHandoffs(found.text);
  if (handoffs.foreign_lines > 0) {
    phone.notes.push_back("the process finder printed " + std::to_string(handoffs.foreign_lines) +
                          " lines that are not a process ID; they were left out");
  }
  if (handoffs.dropped > 0) {
    phone.notes.push_back(std::to_string(handoffs.dropped) + " further processes started with --ota-handoff "
                          "were not inspected (at most " + std::to_string(kMostHandoffs) + ")");
  }
  if (handoffs.pids.empty()) {
    phone.notes.push_back("no process started with --ota-handoff was found: the command ran on the phone "
                          "shell's own process, whose report says OTA_HANDOFF_ARG=0");
  }
  // Comes last, since the notes above still read handoffs. Until then phone.handoffs is empty,
  // which the summary shows as null.
  phone.handoffs = std::move(handoffs);
}

BinaryState binaryState(Removal removal) {
  switch (removal) {
    case Removal::Gone: return BinaryState::Removed;
    case Removal::Left: return BinaryState::Left;
    // No word about the file counts as Unknown, so after the closing step the clean-up gets
    // another try.
    case Removal::NotSaid: break;
  }
  return BinaryState::Unknown;
}

void runCommand(Link& link, PhoneFiles& files, PhoneResult& phone, Collected& collected) {
  // Reads phone.handoffs and phone.route without a check, so findHandoffs and findRoute must have
  // run.
  std::vector<std::optional<std::string>> targets(phone.handoffs->pids.begin(), phone.handoffs->pids.end());
  // Without any process ID the command still runs once, with an empty target; its file is
  // report-self.txt.
  if (targets.empty()) targets.emplace_back();
  for (const std::optional<std::string>& pid : targets) {
    ProcessResult ran = link.run({"shell", runLine(*phone.route, pid)}, [](const ProcessResult& done) {
      return done.exit_status == 0 && reportStatus(done.output).has_value();
    });
    std::string name = "report-" + pid.value_or("self") + ".txt";
    // Kept even when the output has no report status, which is the case when the command failed on
    // a connected phone; the status is null in the summary then.
    files.write(name, ran.output);
    // The reading stays blank for now: it needs init's mount table, which closeSteps fetches only
    // after all runs.
    phone.reports.push_back({pid, reportStatus(ran.output), phone.folder + "/" + name, {}});
    collected.raw_reports.push_back(ran.output);
  }
}

// Init's mount table, and the binary removed, in one line.
void closeSteps(Link& link, PhoneFiles& files, PhoneResult& phone, Collected& collected) {
  StepAnswer answer = link.shell(closingLine(*phone.route));
  Closing closing = readClosing(answer.text);
  // Taken before the early return below, so that an unreadable mount table does not hide whether
  // the binary was removed.
  phone.binary = binaryState(closing.removal);
  // Only a note: the phone still counts as read, and its reports are judged without this evidence.
  if (closing.table_status != 0 || closing.table.empty()) {
    phone.notes.push_back("init's mount table (/proc/1/mountinfo) could not be read: " + firstLine(closing.table));
    return;
  }
  files.write("init-mountinfo.txt", closing.table);
  phone.init_mountinfo = true;
  collected.evidence.init_mountinfo = closing.table;
}

void runSteps(Link& link, PhoneFiles& files, const PhoneJob& job, PhoneResult& phone, Collected& collected) {
  // The order matters: findRoute uses the identity, the finder line makes the pushed file
  // executable, the command needs the route and the process IDs, and the closing line removes the
  // binary, so it must be last.
  readIdentityStep(link, files, phone, collected);
  phone.route = findRoute(link, phone);
  pushBinary(link, job, phone);
  findHandoffs(link, files, phone);
  runCommand(link, files, phone, collected);
  closeSteps(link, files, phone, collected);
}

// The clean-up, when the steps did not end with it: it has a time of its own
// and goes on after an interruption.
void removeBinary(const PhoneJob& job, PhoneFiles& files, PhoneResult& phone) {
  const std::atomic<bool> never{false};
  // The time counts from now, so the clean-up may run past the phone's own limit. The link is
  // impatient: a phone that is away is given up at once instead of being waited for.
  Link link(job, files, Clock::now() + job.cleanup_limit, never, false);
  try {
    StepAnswer answer = link.shell(cleanupLine());
    phone.binary = binaryState(answer.complete ? readRemoval(answer.text) : Removal::NotSaid);
  } catch (const StepFailed& failure) {
    phone.binary = BinaryState::Unknown;
    phone.notes.push_back("the binary could not be removed: " + failure.message);
  }
}

// The README's order of the verdicts, the weightiest last.
int severity(report_reader::Verdict verdict) {
  using report_reader::Verdict;
  // The place in this table is the weight: GateError is 2, Refused 6. A verdict missing from it
  // would get 8 and outweigh all others, so a new one has to be entered here.
  static const Verdict order[] = {Verdict::ProvenReadOnly, Verdict::ReadOnlyAsFarAsShown, Verdict::GateError,
                                  Verdict::NoGate,         Verdict::NotWrittenWhole,      Verdict::NotAReport,
                                  Verdict::Refused,        Verdict::NotReadOnly};
  return static_cast<int>(std::find(std::begin(order), std::end(order), verdict) - std::begin(order));
}

void stepsOnPhone(const PhoneJob& job, PhoneFiles& files, PhoneResult& phone, const std::atomic<bool>& stop,
                  Clock::time_point started) {
  Collected collected;
  // Counted from the start of readPhone, so making the folder is part of the phone's time.
  Link link(job, files, started + job.time_limit, stop, true);
  try {
    runSteps(link, files, job, phone, collected);
    phone.outcome = Outcome::Read;
  } catch (const StepFailed& failure) {
    phone.outcome = failure.outcome;
    phone.notes.push_back(failure.message);
  }
  // Reached with Unknown in two ways: a step threw after the push began, or the closing line did
  // not say what became of the file. The check for Left comes after it because the clean-up can
  // end in Left too.
  if (phone.binary == BinaryState::Unknown) removeBinary(job, files, phone);
  if (phone.binary == BinaryState::Left) phone.notes.push_back("the binary is still on the phone: rm could not remove it");
  // Also runs after a failure, so the reports that did arrive are judged. Here each report, even
  // the first, gets the kernel version and the mount table if they were found.
  for (std::size_t i = 0; i < phone.reports.size(); ++i) {
    phone.reports[i].reading = report_reader::readReport(collected.raw_reports[i], collected.evidence);
  }
}

}  // namespace

// These names are part of summary.json and of the page's style classes. The switch has no default,
// so a compiler can warn about an outcome added without a name.
const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Read: return "read";
    case Outcome::NotReady: return "not_ready";
    case Outcome::Failed: return "failed";
    case Outcome::TimedOut: return "timed_out";
    case Outcome::Lost: return "lost";
    case Outcome::Stopped: break;
  }
  return "stopped";
}

const char* binaryStateName(BinaryState state) {
  switch (state) {
    case BinaryState::NotPushed: return "not_pushed";
    case BinaryState::Removed: return "removed";
    case BinaryState::Left: return "left";
    case BinaryState::Unknown: break;
  }
  return "unknown";
}

PhoneResult readPhone(const PhoneJob& job, const std::atomic<bool>& stop) {
  Clock::time_point started = Clock::now();
  PhoneResult phone;
  phone.serial = job.serial;
  phone.adb_state = job.adb_state;
  phone.folder = job.folder;
  std::error_code error;
  // The error_code form reports a failure without throwing, so a folder that cannot be made fails
  // this phone alone.
  std::filesystem::create_directories(job.run_folder / job.folder, error);
  if (error) {
    phone.outcome = Outcome::Failed;
    phone.notes.push_back("its folder could not be made: " + error.message());
  } else if (job.adb_state != "device") {
    // The outcome stays as PhoneResult starts it, and no adb command is run.
    phone.notes.push_back(job.adb_state.empty() ? "adb does not list this serial"
                                                : "adb lists it as " + job.adb_state + ": nothing ran on it");
  } else {
    PhoneFiles files(job.run_folder / job.folder, started);
    stepsOnPhone(job, files, phone, stop, started);
  }
  phone.seconds = Seconds(Clock::now() - started).count();
  return phone;
}

std::string phoneVerdict(const PhoneResult& phone) {
  // A phone that was not read to the end shows its outcome, even if some of its reports were
  // judged.
  if (phone.outcome != Outcome::Read || phone.reports.empty()) return outcomeName(phone.outcome);
  // The weightiest report speaks for the phone: ProvenReadOnly (0) beside NoGate (3) gives NoGate.
  // Of equal ones the first is taken, with the same name.
  auto worst = std::max_element(phone.reports.begin(), phone.reports.end(), [](const ReportRun& a, const ReportRun& b) {
    return severity(a.reading.verdict) < severity(b.reading.verdict);
  });
  return report_reader::verdictName(worst->reading.verdict);
}

bool phoneProven(const PhoneResult& phone) {
  // The check for reports is needed because all_of is true for an empty list, which would make a
  // phone without a report proven.
  return phone.outcome == Outcome::Read && !phone.reports.empty() &&
         std::all_of(phone.reports.begin(), phone.reports.end(),
                     [](const ReportRun& run) { return report_reader::provenReadOnly(run.reading); });
}

// Index 7 with "emulator-5554" gives "07-emulator-5554", index 12 with "host:5555" gives
// "12-host_5555". The index keeps two folders apart when their serials become the same through '_'
// or the cut at 64 bytes.
std::string phoneFolderName(std::size_t index, const std::string& serial) {
  std::string name = (index < 10 ? "0" : "") + std::to_string(index) + "-";
  for (char c : serial.substr(0, 64)) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    name += plain ? c : '_';
  }
  return name;
}

}  // namespace fleet
