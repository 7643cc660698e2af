// The whole command on the simulated device with N extra tmpfs mounts in
// both mount namespaces, timed side by side with the floor
// reader (mount_table_floor: the same mount table reads, nothing parsed) and
// with `findmnt -T /system/bin`. Each iteration runs the floor and the
// command one after the other, each in turn first, then findmnt; the counters
// of one repetition are the medians over its iterations:
//   command_ms, floor_ms, findmnt_ms  wall time of one run, fork to reaping
//   ratio           command / floor, paired within each iteration
//   findmnt_ratio   findmnt / floor, paired likewise
//   command_cpu_ms, floor_cpu_ms  user + system time of one run
//   cpu_ratio       command / floor in user + system time, paired likewise
//                   (less sensitive than wall time to a busy machine)
//   command_rss_mib, floor_rss_mib  peak resident memory (the largest seen)
//   table_kib, lines  the size of the mount table the programs read
// The benchmark's own time is the command's wall time.
//
// With --candidate=PATH, a second build of the command runs in every
// iteration too, taking its turn at running first; its report must equal
// the first's, and candidate_ms, candidate_ratio (to the floor),
// candidate_cpu_ratio and candidate_rss_mib show it beside the first: a
// change measured against the current command in one run.
//
// usage: command_bench PROBE FLOOR [--candidate=PATH] [benchmark flags]
// As root: it builds the device in private namespaces of its own, where it
// stands for init, and runs every program in the command's place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device.h"

namespace {

constexpr struct {
  size_t mounts;
  int iterations;
} kDeviceSizes[] = {{1000, 40}, {5000, 20}, {20000, 10}};

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
  double rssMib = 0;
};

void check(bool okay, const std::string& step) {
  if (!okay) throw std::runtime_error(step + ": " + strerror(errno));
}

// The programs measured and the device they run on, built anew for each
// number of extra mounts.
struct Bench {
  std::string probe;
  std::string floor;
  std::string candidate;  // may be empty
  int devNull = -1;
  std::optional<device::Device> phone;
  size_t mounts = 0;
};

// The device with `count` extra mounts, built unless it stands already.
const device::Device& deviceWith(Bench& bench, size_t count) {
  if (!bench.phone || bench.mounts != count) {
    bench.phone.reset();
    device::Description description;
    // Two tables of that size: init's, and the command's own, as an app's.
    description.command_namespace = device::CommandNamespace::Slave;
    description.extra_mounts.count = count;
    bench.phone.emplace(description);
    bench.mounts = count;
  }
  return *bench.phone;
}

double milliseconds(const struct timeval& time) {
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

// Runs argv in the mount namespace `ns` to its end, standard output into
// `output` (or /dev/null when it is null); throws unless it exits with status 0.
Sample runProgram(const std::vector<std::string>& argv, int ns, int devNull, std::string* output) {
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (output != nullptr) check(::pipe2(pipeFds, O_CLOEXEC) == 0, "pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      if (ns >= 0) standins::enterMountNamespace(ns);
    } catch (const std::exception&) {
      ::_exit(126);
    }
    ::dup2(output != nullptr ? pipeFds[1] : devNull, STDOUT_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  check(pid > 0, "fork");
  if (output != nullptr) {
    ::close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
      output->append(buffer, static_cast<size_t>(count));
    }
    ::close(pipeFds[0]);
  }
  int status = 0;
  struct rusage usage = {};
  check(::wait4(pid, &status, 0, &usage) == pid, "wait4");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " ended with status " + std::to_string(status));
  }
  Sample sample;
  sample.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  sample.cpuMs = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
  sample.rssMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void deviceBench(benchmark::State& state, Bench& bench, size_t extraMounts) {
  const device::Device& phone = deviceWith(bench, extraMounts);
  const int ns = phone.commandNamespace();
  const std::string inspected = std::to_string(phone.inspected());
  const std::vector<std::string> command = {bench.probe, inspected};
  const std::vector<std::string> candidate = {bench.candidate, inspected};
  const std::vector<std::string> floor = {bench.floor};
  const std::vector<std::string> findmnt = {"/usr/bin/findmnt", "-T", "/system/bin"};
  std::string table;
  std::string report;
  std::string candidateReport;
  try {
    runProgram({"/bin/cat", "/proc/self/mountinfo"}, ns, bench.devNull, &table);
    runProgram(command, ns, bench.devNull, &report);
    if (!bench.candidate.empty()) runProgram(candidate, ns, bench.devNull, &candidateReport);
    runProgram(floor, ns, bench.devNull, nullptr);
    runProgram(findmnt, ns, bench.devNull, nullptr);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  // Only a snapshot that got through both tables made all seven reads.
  if (report.find("GATE_SNAPSHOT_RO=1 ") == std::string::npos) {
    state.SkipWithError(("the command's snapshot failed:\n" + report).c_str());
    return;
  }
  if (!bench.candidate.empty() && candidateReport != report) {
    state.SkipWithError(("the candidate's report differs:\n" + candidateReport).c_str());
    return;
  }
  std::vector<double> commandMs, floorMs, findmntMs, ratios, findmntRatios;
  std::vector<double> commandCpuMs, floorCpuMs, cpuRatios;
  std::vector<double> candidateMs, candidateRatios, candidateCpuRatios;
  double candidateRss = 0;
  double commandRss = 0;
  double floorRss = 0;
  // The floor, the command and the candidate take turns at running first:
  // the program after findmnt finds the kernel's mount data pushed out of the
  // caches and takes several percent longer, so a fixed order would favour
  // whichever runs later.
  const std::vector<std::string>* turns[] = {&floor, &command, &candidate};
  const size_t programs = bench.candidate.empty() ? 2 : 3;
  size_t turn = 0;
  for (auto _ : state) {
    Sample samples[3];
    for (size_t i = 0; i < programs; ++i) {
      const size_t which = (turn + i) % programs;
      samples[which] = runProgram(*turns[which], ns, bench.devNull, nullptr);
    }
    ++turn;
    const Sample& base = samples[0];
    const Sample& probe = samples[1];
    const Sample& second = samples[2];
    if (!bench.candidate.empty()) {
      candidateMs.push_back(second.wallMs);
      candidateRatios.push_back(second.wallMs / base.wallMs);
      candidateCpuRatios.push_back(second.cpuMs / base.cpuMs);
      candidateRss = std::max(candidateRss, second.rssMib);
    }
    const Sample other = runProgram(findmnt, ns, bench.devNull, nullptr);
    state.SetIterationTime(probe.wallMs / 1e3);
    floorMs.push_back(base.wallMs);
    commandMs.push_back(probe.wallMs);
    findmntMs.push_back(other.wallMs);
    ratios.push_back(probe.wallMs / base.wallMs);
    findmntRatios.push_back(other.wallMs / base.wallMs);
    commandCpuMs.push_back(probe.cpuMs);
    floorCpuMs.push_back(base.cpuMs);
    cpuRatios.push_back(probe.cpuMs / base.cpuMs);
    commandRss = std::max(commandRss, probe.rssMib);
    floorRss = std::max(floorRss, base.rssMib);
  }
  state.counters["command_ms"] = median(commandMs);
  state.counters["floor_ms"] = median(floorMs);
  state.counters["ratio"] = median(ratios);
  state.counters["findmnt_ms"] = median(findmntMs);
  state.counters["findmnt_ratio"] = median(findmntRatios);
  state.counters["command_cpu_ms"] = median(commandCpuMs);
  state.counters["floor_cpu_ms"] = median(floorCpuMs);
  state.counters["cpu_ratio"] = median(cpuRatios);
  state.counters["command_rss_mib"] = commandRss;
  state.counters["floor_rss_mib"] = floorRss;
  if (!bench.candidate.empty()) {
    state.counters["candidate_ms"] = median(candidateMs);
    state.counters["candidate_ratio"] = median(candidateRatios);
    state.counters["candidate_cpu_ratio"] = median(candidateCpuRatios);
    state.counters["candidate_rss_mib"] = candidateRss;
  }
  state.counters["table_kib"] = static_cast<double>(table.size()) / 1024.0;
  state.counters["lines"] = static_cast<double>(std::count(table.begin(), table.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: command_bench PROBE FLOOR [--candidate=PATH] [benchmark flags]\n");
    return 64;
  }
  Bench bench;
  bench.probe = argv[1];
  bench.floor = argv[2];
  argv[2] = argv[0];
  argc -= 2;
  argv += 2;
  const std::string option = "--candidate=";
  if (argc > 1 && std::string(argv[1]).compare(0, option.size(), option) == 0) {
    bench.candidate = argv[1] + option.size();
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (::geteuid() != 0) {
    fprintf(stderr, "command_bench: the device needs root (namespaces, loop devices)\n");
    return 1;
  }
  standins::isolateProcess();
  try {
    bench.devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    check(bench.devNull >= 0, "open /dev/null");
    for (const auto& size : kDeviceSizes) {
      benchmark::RegisterBenchmark(("command/extra_mounts:" + std::to_string(size.mounts)).c_str(),
                                   [&bench, size](benchmark::State& state) {
                                     deviceBench(state, bench, size.mounts);
                                   })
          ->Iterations(size.iterations)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    fprintf(stderr, "command_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
