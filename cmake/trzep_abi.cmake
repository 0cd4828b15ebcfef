# The shared library's ABI.
# - abi/libtrzep.map gives every exported symbol the version node TRZEP_1.0
#   and hides everything else.
# - -Bsymbolic-functions binds the library's calls of its own functions
#   inside the library: a program that defines a function of the same name
#   (xstrdup is a common one) does not replace it for the library. The
#   exported names stay and still resolve to the library's functions for
#   callers outside.
# scripts/check-abi checks the result against abi/libtrzep.abi.
set(TRZEP_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/abi/libtrzep.map)
target_link_options(trzep PRIVATE
  "LINKER:--version-script=${TRZEP_VERSION_SCRIPT}"
  "LINKER:-Bsymbolic-functions")
set_property(TARGET trzep APPEND PROPERTY LINK_DEPENDS ${TRZEP_VERSION_SCRIPT})
