// options: on true the list written is sorted by unsigned bytes, free of
// repeats, of empty items and of "ro" and "rw", is the input's other items,
// and *ro tells whether "ro" was there; on false both outputs are untouched.
// Acceptance is compared with a reference over the stream-read items.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "property.h"
#include "vendor_remount_gate.h"

namespace {

using fuzzing::require;

bool before(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Whether the list is acceptable, and then its items other than "ro" and "rw".
bool reference(const std::string& list, std::vector<std::string>* others, bool* ro) {
  const std::vector<std::string> items = fuzzing::items(list);
  std::set<std::string> seen;
  bool read_only = false;
  bool read_write = false;
  for (const std::string& item : items) {
    if (item.empty() || !seen.insert(item).second) return false;
    read_only = read_only || item == "ro";
    read_write = read_write || item == "rw";
    if (item != "ro" && item != "rw") others->push_back(item);
  }
  *ro = read_only;
  return read_only != read_write;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string list = fuzzing::bytesOf(data, size);
  std::vector<std::string> expected;
  bool expected_ro = false;
  const bool acceptable = reference(list, &expected, &expected_ro);
  for (const bool initial : {false, true}) {
    const std::string untouched = "\x01untouched,zz";
    bool ro = initial;
    std::string other = untouched;
    const bool accepted = vendor_remount_gate::detail::options(list, &ro, &other);
    require(accepted == acceptable, "options accepts exactly the lists the reference accepts");
    if (!accepted) {
      require(ro == initial && other == untouched, "a refused list leaves both outputs untouched");
      continue;
    }
    require(ro == expected_ro, "*ro tells whether the list held ro");
    const std::vector<std::string> written = fuzzing::items(other);
    for (size_t i = 0; i < written.size(); ++i) {
      require(!written[i].empty(), "no empty item is written");
      require(written[i] != "ro" && written[i] != "rw", "ro and rw are removed");
      if (i > 0) require(before(written[i - 1], written[i]), "items are sorted and distinct");
    }
    require(other.empty() || other.back() != ',', "no trailing comma is written");
    require(std::set<std::string>(written.begin(), written.end()) ==
                    std::set<std::string>(expected.begin(), expected.end()) &&
                written.size() == expected.size(),
            "the items written are the input's other items");
  }
  return 0;
}
