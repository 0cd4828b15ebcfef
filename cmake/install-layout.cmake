# Paths that depend on where things are installed, computed from the real
# install folders so that a multiarch libdir (lib/x86_64-linux-gnu), a plain
# lib or an absolute folder all come out right.

# Tools find the library through an rpath relative to their own folder,
# unless the library goes to a folder the loader searches anyway.
set(TRZEP_TOOL_INSTALL_RPATH "")
list(FIND CMAKE_C_IMPLICIT_LINK_DIRECTORIES "${CMAKE_INSTALL_FULL_LIBDIR}" _trzep_libdir_implicit)
if(_trzep_libdir_implicit EQUAL -1)
  file(RELATIVE_PATH _trzep_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TRZEP_TOOL_INSTALL_RPATH "$ORIGIN/${_trzep_bin_to_lib}")
endif()

# trzep.pc: relative to its own folder (so that an unpacked or relocated tree
# works), or absolute where an install folder was given as an absolute path.
set(_trzep_pcdir "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH _trzep_pc_to_prefix "${_trzep_pcdir}" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" _trzep_pc_to_prefix "${_trzep_pc_to_prefix}")
if(_trzep_pc_to_prefix STREQUAL "")
  set(TRZEP_PC_PREFIX "\${pcfiledir}")
else()
  set(TRZEP_PC_PREFIX "\${pcfiledir}/${_trzep_pc_to_prefix}")
endif()
foreach(_kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
    set(TRZEP_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
  else()
    set(TRZEP_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
  endif()
endforeach()
