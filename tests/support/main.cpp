// Entry of every unit-test binary: the tests run inside the sandbox.
#include <gtest/gtest.h>

#include "standins.h"

int main(int argc, char** argv) {
  standins::isolateProcess();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
