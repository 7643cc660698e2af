# 32-bit ARM Android 4.4 (API 19) build against Bionic, with no NDK: clang 14
# and lld for armv7a-linux-androideabi19 (ARMv7-A, Thumb-2, VFPv3-D16,
# Android's softfp), Bionic's own API 19 headers, and a static link of
# Bionic's libc.a and libm.a, NDK r22's compiler-rt builtins and LLVM's libc++,
# libc++abi and libunwind (ABI namespace __ndk1), all carried in third_party/.
# The three LLVM runtimes are built from source with this same file by
# cmake/bionic-runtimes/; BIONIC_RUNTIMES_DIR names where that build put them.
# tools/build-bionic-binary.sh does both steps:
#   cmake -S cmake/bionic-runtimes -B build-bionic/runtimes -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/armv7a-linux-androideabi19.cmake
#   cmake -S . -B build-bionic -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/armv7a-linux-androideabi19.cmake \
#         -DBIONIC_RUNTIMES_DIR=$PWD/build-bionic/runtimes -DREADONLY_PROBE_TESTS=OFF
# Only the command is built this way: the tests need glibc's namespaces tools
# and run it as another build's command (READONLY_PROBE_BIN).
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
# static libraries and runtime sources (tools/refresh-bionic-static.sh) may be
# named; the carried ones hold exactly what this build reads.
set(ANDROID_API19 "${third_party}/ndk-r22-arm-api19" CACHE PATH "NDK r22 arm API 19 sysroot subset")
set(BIONIC_STATIC "${third_party}/bionic-arm-static" CACHE PATH "static Bionic, builtins, LLVM runtime sources")
set(CMAKE_SYSROOT "${ANDROID_API19}/sysroot")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ANDROID_API19 BIONIC_STATIC)
# Nothing links before the runtimes exist: compiler checks build libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# What every armeabi-v7a device runs; floating point in core registers at
# calls (softfp), as Android's 32-bit ARM ABI has it.
set(arm_target_flags "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=softfp")
set(CMAKE_C_FLAGS_INIT "${arm_target_flags}")
set(CMAKE_ASM_FLAGS_INIT "${arm_target_flags}")
# libc++'s headers of the version built here, in Android's ABI namespace, then
# the android_support headers that libc++ needs below API 21.
set(CMAKE_CXX_FLAGS_INIT "${arm_target_flags} -nostdinc++ -D_LIBCPP_ABI_NAMESPACE=__ndk1 \
-isystem ${BIONIC_STATIC}/libcxx/include -isystem ${ANDROID_API19}/support/include")

# A static executable of exactly these objects, in this order: Bionic's start
# files around the program, and every library named (no driver defaults).
set(BIONIC_RUNTIMES_DIR "" CACHE PATH "where cmake/bionic-runtimes built libc++, libc++abi and libunwind")
set(bionic_libraries
  "${BIONIC_RUNTIMES_DIR}/libc++.a" "${BIONIC_RUNTIMES_DIR}/libc++abi.a"
  "${BIONIC_RUNTIMES_DIR}/libunwind.a" "${BIONIC_STATIC}/compiler-rt/libclang_rt.builtins-arm-android.a"
  "${BIONIC_STATIC}/bionic/libm.a" "${BIONIC_STATIC}/bionic/libc.a")
list(JOIN bionic_libraries " " bionic_libraries)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-fuse-ld=lld -static -nostdlib -Wl,--gc-sections -Wl,--build-id=sha1 -Wno-unused-command-line-argument")
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> ${BIONIC_STATIC}/bionic/crtbegin_static.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -Wl,--start-group ${bionic_libraries} -Wl,--end-group ${BIONIC_STATIC}/bionic/crtend_android.o")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
