# 32-bit ARM (armhf) build with Debian's GNU cross compiler. Every program is
# linked statically, so that user-mode emulation (qemu-arm) runs it with no ARM
# root file system; tests and the programs they start go through the emulator.
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
#         -DCMAKE_BUILD_TYPE=RelWithDebInfo
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# What every armeabi-v7a device has: ARMv7-A, Thumb-2 code, VFPv3 with 16
# double registers, no NEON. These are Debian's armhf defaults too, stated so
# that the device binary (tools/build-device-binary.sh), which is this build's
# command, does not depend on how the compiler was configured.
set(arm_target_flags "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${arm_target_flags}")
set(CMAKE_CXX_FLAGS_INIT "${arm_target_flags}")

find_program(QEMU_ARM qemu-arm)
if(NOT QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: install the qemu-user package")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM})

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
