#----------------------------------------------------------------
# Generated CMake target import file for configuration "Release".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "trzep::trzep" for configuration "Release"
set_property(TARGET trzep::trzep APPEND PROPERTY IMPORTED_CONFIGURATIONS RELEASE)
set_target_properties(trzep::trzep PROPERTIES
  IMPORTED_LOCATION_RELEASE "${_IMPORT_PREFIX}/lib/libtrzep.so.1.0.0"
  IMPORTED_SONAME_RELEASE "libtrzep.so.1"
  )

list(APPEND _cmake_import_check_targets trzep::trzep )
list(APPEND _cmake_import_check_files_for_trzep::trzep "${_IMPORT_PREFIX}/lib/libtrzep.so.1.0.0" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
