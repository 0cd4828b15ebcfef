# What gets built beside the library and zepprogress. Tests and benchmarks
# are on by default only when trzep is the top-level project, and each is
# switched off with a one-line notice when its framework is missing, so that
# a machine with only CMake, a C++ compiler and libc builds and installs.
if(CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  set(TRZEP_TOP_LEVEL ON)
else()
  set(TRZEP_TOP_LEVEL OFF)
endif()

option(TRZEP_WERROR "Treat warnings as errors" OFF)
option(TRZEP_BUILD_TESTS "Build the tests (needs GoogleTest and the simulator)" ${TRZEP_TOP_LEVEL})
option(TRZEP_BUILD_BENCH "Build the benchmarks (needs Google Benchmark)" ${TRZEP_TOP_LEVEL})
option(TRZEP_BUILD_SIM "Build zep-agent-sim and the stand-in management-agent library" ON)
option(TRZEP_BUILD_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(TRZEP_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")

