# Cross build for arm64 with Debian's g++-aarch64-linux-gnu; programs built
# here (tests, test discovery) run under qemu-user with the cross sysroot.
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TRZEP_CROSS_TRIPLET aarch64-linux-gnu)
set(TRZEP_CROSS_SYSROOT /usr/${TRZEP_CROSS_TRIPLET} CACHE PATH "Libraries and loader of the target")

set(CMAKE_C_COMPILER ${TRZEP_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TRZEP_CROSS_TRIPLET}-g++)

find_program(TRZEP_QEMU_AARCH64 qemu-aarch64)
if(TRZEP_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRZEP_QEMU_AARCH64} -L ${TRZEP_CROSS_SYSROOT})
endif()

set(CMAKE_FIND_ROOT_PATH ${TRZEP_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
