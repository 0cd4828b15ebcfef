# The project version comes from include/trzep/trzep_version.h, so the
# headers, the soname, the package version and the CMake package agree.
# Included before project(): sets TRZEP_VERSION_FROM_HEADER to "M.m.p".
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/trzep/trzep_version.h _trzep_version_lines
  REGEX "^#define TRZEP_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
foreach(_part MAJOR MINOR PATCH)
  set(_trzep_${_part} "")
  foreach(_line ${_trzep_version_lines})
    if(_line MATCHES "^#define TRZEP_VERSION_${_part} ([0-9]+)")
      set(_trzep_${_part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(_trzep_${_part} STREQUAL "")
    message(FATAL_ERROR "trzep_version.h: TRZEP_VERSION_${_part} not found")
  endif()
endforeach()
set(TRZEP_VERSION_FROM_HEADER "${_trzep_MAJOR}.${_trzep_MINOR}.${_trzep_PATCH}")
unset(_trzep_version_lines)
unset(_trzep_MAJOR)
unset(_trzep_MINOR)
unset(_trzep_PATCH)
