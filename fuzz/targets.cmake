# The fuzz targets: fuzz/<name>.cpp, its seed corpus fuzz/corpus/<name>/ and
# its dictionary fuzz/dict/<name>.dict. A target is built once the code it
# drives is in the tree. Both the libFuzzer build (fuzz/CMakeLists.txt) and
# the corpus replay of the ordinary test run (fuzz/replay.cmake) read this
# list; TRZEP_FUZZ_TOOL_TARGETS also need the zepprogress code.
set(TRZEP_FUZZ_TARGETS)
set(TRZEP_FUZZ_TOOL_TARGETS)

function(trzep_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TOOL" "" "NEEDS")
  foreach(file ${arg_NEEDS})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${file})
      return()
    endif()
  endforeach()
  set(TRZEP_FUZZ_TARGETS ${TRZEP_FUZZ_TARGETS} ${name} PARENT_SCOPE)
  if(arg_TOOL)
    set(TRZEP_FUZZ_TOOL_TARGETS ${TRZEP_FUZZ_TOOL_TARGETS} ${name} PARENT_SCOPE)
  endif()
endfunction()

trzep_fuzz_target(trl_unpack NEEDS wire/trl_pack.cpp)
trzep_fuzz_target(trl_buffer_ops NEEDS wire/trl_buffer.cpp wire/trl_pack.cpp)
trzep_fuzz_target(zp_record NEEDS tool/zp_record.cpp TOOL)
trzep_fuzz_target(zep_dispatch_reply NEEDS client/zep_dispatch.cpp)
trzep_fuzz_target(zep_check_hello_reply NEEDS client/zep_hello.cpp)
trzep_fuzz_target(zep_parsers NEEDS builders/zep_parse_data.cpp)
