# Included by tests/CMakeLists.txt: every fuzz target is also built with a
# plain main (replay_main.cpp) that runs it once on each file of its
# committed corpus, and registered as an ordinary test, label "fuzz". Any
# compiler; under TRZEP_SANITIZE the replay runs with the sanitizers.
include(${CMAKE_SOURCE_DIR}/fuzz/targets.cmake)

foreach(name ${TRZEP_FUZZ_TARGETS})
  set(exe fuzz_replay_${name})
  add_executable(${exe}
    ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/fuzz_input.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  if(name IN_LIST TRZEP_FUZZ_TOOL_TARGETS)
    target_link_libraries(${exe} PRIVATE zepprogress_core)  # before the library it uses
  endif()
  target_link_libraries(${exe} PRIVATE trzep_static)
  add_test(NAME fuzz_replay.${name}
    COMMAND ${exe} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
