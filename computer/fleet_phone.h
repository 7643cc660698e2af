// One phone's part of a run: the README's steps on it through adb, within
// its own time, and the binary removed whatever happened.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fleet_adb.h"
#include "fleet_phone_lines.h"
#include "fleet_process.h"
#include "report_reader.h"

namespace fleet {

enum class Outcome {
  Read,      // every step ran; its reports were read
  NotReady,  // adb lists it in another state than "device" (unauthorized, offline), or not at all
  Failed,    // the phone answered, but a step failed there (the push, the shell)
  TimedOut,  // its time ran out while it still answered
  Lost,      // it went away and its time ran out before it came back
  Stopped    // the run was interrupted
};
const char* outcomeName(Outcome outcome);  // "read", "not_ready", "failed", "timed_out", "lost", "stopped"

enum class BinaryState { NotPushed, Removed, Left, Unknown };
const char* binaryStateName(BinaryState state);  // "not_pushed", "removed", "left", "unknown"

struct ReportRun {
  std::optional<std::string> pid;  // none: the phone shell's own process, as no handoff process was found
  std::optional<int> status;       // the status line's number, when it came
  std::string file;                // the raw report as adb gave it, relative to the run's folder
  report_reader::Reading reading;
};

struct PhoneResult {
  std::string serial;
  std::string adb_state;  // as `adb devices` listed it when the run began; empty when it did not
  std::string folder;     // its files, relative to the run's folder
  Outcome outcome = Outcome::NotReady;
  std::vector<std::string> notes;  // what a person should know, in the order it happened
  Identity identity;
  std::optional<RootRoute> route;
  std::optional<Handoffs> handoffs;
  std::vector<ReportRun> reports;
  bool init_mountinfo = false;  // init's mount table was collected (init-mountinfo.txt)
  BinaryState binary = BinaryState::NotPushed;
  double seconds = 0;
};

struct PhoneJob {
  Adb adb;
  std::string serial;
  std::string adb_state;
  std::filesystem::path binary;      // the command to push, an absolute path
  std::filesystem::path run_folder;
  std::string folder;                // relative to run_folder; made here
  Clock::duration time_limit;        // for everything but the clean-up
  Clock::duration cleanup_limit;     // for the clean-up, after the rest
};

// Runs the steps on one phone. Never throws for what a phone or adb does.
PhoneResult readPhone(const PhoneJob& job, const std::atomic<bool>& stop);

// The phone's verdict: the least favourable of its readings when it was
// read, else its outcome's name.
std::string phoneVerdict(const PhoneResult& phone);
bool phoneProven(const PhoneResult& phone);

// A file name for a phone's folder: its place in the run and its serial, with
// every byte but letters, digits, '.', '_' and '-' as '_'.
std::string phoneFolderName(std::size_t index, const std::string& serial);

}  // namespace fleet
