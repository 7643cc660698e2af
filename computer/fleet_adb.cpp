/*
 * Builds the argument vectors for adb and reads the phones out of the text of its device list.
 * phoneCommand puts the serial in front of the words and leaves the rest to adbCommand.
 */
#include "fleet_adb.h"

#include <algorithm>

namespace fleet {

std::vector<std::string> adbCommand(const Adb& adb, std::vector<std::string> words) {
  std::vector<std::string> argv{adb.program};
  argv.insert(argv.end(), adb.server_options.begin(), adb.server_options.end());
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

std::vector<std::string> phoneCommand(const Adb& adb, const std::string& serial,
                                      std::vector<std::string> words) {
  words.insert(words.begin(), {"-s", serial});
  return adbCommand(adb, std::move(words));
}

bool plausibleSerial(std::string_view serial) {
  // A byte from 0x80 up fails either way: as a signed char it is negative, as an unsigned one it
  // is not below 0x7f.
  return !serial.empty() && serial.size() <= 255 &&
         std::all_of(serial.begin(), serial.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::vector<DeviceEntry> parseDevices(std::string_view output) {
  std::vector<DeviceEntry> devices;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // The last line may lack its line end; the whole rest goes then, since npos + 1 would wrap to
    // 0 and the loop would not end.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || !plausibleSerial(line.substr(0, tab))) continue;
    devices.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return devices;
}

}  // namespace fleet
