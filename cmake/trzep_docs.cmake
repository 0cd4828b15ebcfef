# API reference of the public headers: the `docs` target makes HTML and
# section-3 man pages with Doxygen and fails on any Doxygen warning, an
# undocumented public function among them. With TRZEP_BUILD_DOCS (on by
# default when Doxygen is found) the default target builds it and the man
# pages are installed with the development component.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  message(STATUS "Doxygen not found: no API reference (docs target off)")
  return()
endif()
option(TRZEP_BUILD_DOCS "Build the API reference (HTML, man pages) with the default target" ON)

set(TRZEP_DOCS_OUT ${CMAKE_BINARY_DIR}/docs/api)
configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${TRZEP_DOCS_OUT}/Doxyfile @ONLY)
file(GLOB TRZEP_DOC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/trzep/*.h)

set(_trzep_docs_all "")
if(TRZEP_BUILD_DOCS)
  set(_trzep_docs_all ALL)
endif()
add_custom_command(OUTPUT ${TRZEP_DOCS_OUT}/docs.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TRZEP_DOCS_OUT}/html ${TRZEP_DOCS_OUT}/man
  COMMAND Doxygen::doxygen ${TRZEP_DOCS_OUT}/Doxyfile
  COMMAND ${CMAKE_COMMAND} -DMAN_DIR=${TRZEP_DOCS_OUT}/man/man3
          -P ${PROJECT_SOURCE_DIR}/cmake/trzep_docs_man.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${TRZEP_DOCS_OUT}/docs.stamp
  DEPENDS ${TRZEP_DOC_HEADERS} ${TRZEP_DOCS_OUT}/Doxyfile
          ${PROJECT_SOURCE_DIR}/cmake/trzep_docs_man.cmake
  WORKING_DIRECTORY ${TRZEP_DOCS_OUT}
  COMMENT "API reference (Doxygen): ${TRZEP_DOCS_OUT}"
  VERBATIM)
add_custom_target(docs ${_trzep_docs_all} DEPENDS ${TRZEP_DOCS_OUT}/docs.stamp)
unset(_trzep_docs_all)

if(TRZEP_BUILD_DOCS)
  install(DIRECTORY ${TRZEP_DOCS_OUT}/man/man3
    DESTINATION ${CMAKE_INSTALL_MANDIR}
    COMPONENT development)
endif()
