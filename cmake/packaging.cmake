# Debian packages, one per install component: `cpack -G DEB` in the build
# folder. Configure with -DCMAKE_INSTALL_PREFIX=/usr so that the library goes
# to the multiarch folder (lib/<triplet>) as Debian's own libraries do.
set(CPACK_PACKAGE_NAME trzep)
set(CPACK_PACKAGE_VENDOR "trzep developers")
set(CPACK_PACKAGE_CONTACT "trzep developers <trzep@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
if(TRZEP_BUILD_SIM)
  list(APPEND CPACK_COMPONENTS_ALL simulator)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own library is found in the build tree; its package is named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
endif()

set(_trzep_runtime_pkg libtrzep${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_trzep_runtime_pkg})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Client library for the local software-update agent\nThe shared library libtrzep, through which programs talk to the update agent.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtrzep-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_trzep_runtime_pkg} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "Client library for the local software-update agent: development files\nHeaders, the pkg-config file, the CMake package and the API manual pages.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME trzep-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_trzep_runtime_pkg} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "Command-line tools for the local software-update agent\nzepprogress, a progress monitor for update checks, and the other trzep tools.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME zep-agent-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
  "Simulated local software-update agent\nzep-agent-sim, to develop and test clients of the update agent against.")

include(CPack)
