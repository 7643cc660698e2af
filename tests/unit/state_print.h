// Lets GoogleTest print a State by its enumerator name.
#ifndef READONLY_PROBE_TESTS_STATE_PRINT_H
#define READONLY_PROBE_TESTS_STATE_PRINT_H

#include <ostream>

#include "mount_readonly_proof.h"

namespace mount_readonly_proof {
inline void PrintTo(State value, std::ostream* out) {
  static const char* const names[] = {"Unavailable", "NotMounted", "Mixed", "ReadWrite",
                                      "ReadOnly"};
  *out << names[static_cast<int>(value)];
}
}  // namespace mount_readonly_proof

#endif  // READONLY_PROBE_TESTS_STATE_PRINT_H
