// The simulated device: a stand-in of an Android 4.4 phone built from
// private namespaces, a loop-backed ext4 system image and the loopback's
// sysfs attributes, in which the command runs as it would on the phone.
#ifndef READONLY_PROBE_DEVICE_DEVICE_H
#define READONLY_PROBE_DEVICE_DEVICE_H

#include <string>
#include <vector>

#include "sandbox.h"

namespace device {

enum class SystemMount { ReadOnly, Writable, Missing, Stacked, OutsideDevBlock };

// A change made to /system in one mount namespace once the device is up.
enum class Remount {
  None,
  PerMount,  // the mount alone made writable (bind remount)
  Full,      // remounted writable: the superblock too, seen by every namespace
};

struct Description {
  support::GateKind gate = support::GateKind::Mtu;
  bool gate_second_seek_fails = false;  // the driver fails the command's second seek
  SystemMount system = SystemMount::ReadOnly;
  bool command_own_namespace = true;  // else the command shares init's namespace
  Remount init_remount = Remount::None;
  Remount command_remount = Remount::None;
  bool command_other_image = false;  // the command's /system is another ext4 image
  bool handoff = true;               // the inspected process holds --ota-handoff
};

struct Variant {
  const char* name;
  const char* summary;
  void (*apply)(Description&);
};

// The named variants, each one change to the default device.
const std::vector<Variant>& variants();

// Applies the variant with that name; false if there is none.
bool applyVariant(const std::string& name, Description& description);

// Why the description cannot be built, or empty.
std::string conflict(const Description& description);

struct Command {
  std::string probe;     // path of the command
  std::string emulator;  // words put before it, may be empty
  bool trace = false;    // run it under strace -f and hand back the trace
};

struct Outcome {
  support::ProcessResult result;
  std::string trace;  // strace's log of the command, when asked for
};

// Builds the device in the calling process, which must be PID 1 of fresh
// namespaces (support::isolateProcess), runs the command inside it, and
// takes the device apart again. Throws std::runtime_error if the device
// cannot be built.
Outcome runOnDevice(const Description& description, const Command& command);

}  // namespace device

#endif  // READONLY_PROBE_DEVICE_DEVICE_H
