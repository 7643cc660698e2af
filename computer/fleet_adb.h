// The computer's adb as the runner uses it: which server it talks to, the
// argument vectors of its commands, and what `adb devices` lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fleet {

// The adb program and the server options given to the runner (-H HOST,
// -P PORT, -L SOCKET), passed on to every adb command unchanged. The
// server's environment (ANDROID_ADB_SERVER_PORT, ADB_SERVER_SOCKET) reaches
// adb as the runner's own environment does.
struct Adb {
  std::string program = "adb";
  std::vector<std::string> server_options;
};

struct DeviceEntry {
  std::string serial;
  std::string state;  // "device", "unauthorized", "offline", "no permissions (...)", ...
};

// adb SERVER_OPTIONS WORDS...
std::vector<std::string> adbCommand(const Adb& adb, std::vector<std::string> words);
// adb SERVER_OPTIONS -s SERIAL WORDS...
std::vector<std::string> phoneCommand(const Adb& adb, const std::string& serial,
                                      std::vector<std::string> words);

// The phones of `adb devices`: its lines "SERIAL<TAB>STATE", in its order.
// Other lines (its heading, the server's start-up lines, blank lines) and
// lines whose serial is not a plausible serial are left out.
std::vector<DeviceEntry> parseDevices(std::string_view output);

// A serial the runner passes to adb and names files after: 1 to 255 bytes of
// printable ASCII, no blank.
bool plausibleSerial(std::string_view serial);

}  // namespace fleet
