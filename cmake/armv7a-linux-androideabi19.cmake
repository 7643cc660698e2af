# The compile settings of 32-bit ARM Android 4.4 (API 19) code with no NDK:
# clang 14 for armv7a-linux-androideabi19 (ARMv7-A, Thumb-2, VFPv3-D16,
# Android's softfp), Bionic's own API 19 headers and LLVM's libc++ headers in
# Android's ABI namespace __ndk1. cmake/bionic-runtimes/ builds LLVM's
# libunwind, libc++abi and libc++ with it, as static libraries, for the NDK
# build of the command (tools/build-kitkat-binary.sh), which links them in
# place of the NDK's libc++_static.a and libc++abi.a:
#   cmake -S cmake/bionic-runtimes -B build-kitkat/runtimes \
#         -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/armv7a-linux-androideabi19.cmake
# Nothing is linked with it: the libraries are archives.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
# The project's Android settings: the API level check, no _FILE_OFFSET_BITS.
set(ANDROID TRUE)
set(ANDROID_PLATFORM_LEVEL 19)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_ASM_COMPILER clang-14)
set(target armv7a-linux-androideabi19)
set(CMAKE_C_COMPILER_TARGET ${target})
set(CMAKE_CXX_COMPILER_TARGET ${target})
set(CMAKE_ASM_COMPILER_TARGET ${target})

get_filename_component(third_party "${CMAKE_CURRENT_LIST_DIR}/../third_party" ABSOLUTE)
# Another copy of the NDK r22 sysroot (tools/refresh-ndk-subset.sh) or of the
# LLVM runtime sources (tools/refresh-llvm-runtimes.sh) may be named; the
# carried ones hold exactly what the builds read.
set(ANDROID_API19 "${third_party}/ndk-r22-arm-api19" CACHE PATH "NDK r22 arm API 19 sysroot subset")
set(LLVM_RUNTIMES "${third_party}/llvm-runtimes" CACHE PATH "LLVM runtime sources, builtins")
set(CMAKE_SYSROOT "${ANDROID_API19}/sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_API19 LLVM_RUNTIMES)
# Nothing links: compiler checks build libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# What every armeabi-v7a device runs; floating point in core registers at
# calls (softfp), as Android's 32-bit ARM ABI has it.
set(arm_target_flags "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=softfp")
set(CMAKE_C_FLAGS_INIT "${arm_target_flags}")
set(CMAKE_ASM_FLAGS_INIT "${arm_target_flags}")
# libc++'s headers of the version built here, in Android's ABI namespace, then
# the android_support headers that libc++ needs below API 21.
set(CMAKE_CXX_FLAGS_INIT "${arm_target_flags} -nostdinc++ -D_LIBCPP_ABI_NAMESPACE=__ndk1 \
-isystem ${LLVM_RUNTIMES}/libcxx/include -isystem ${ANDROID_API19}/support/include")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
