# Run after Doxygen (cmake -DMAN_DIR=... -P): keeps the man pages of groups,
# headers and records, and the one-line link pages of the library's own
# names (`man TRZEP_Initialize`). Link pages Doxygen also makes for record
# fields and anonymous enums ("name.3", "state.3", "@0.3") would clash with
# other packages' pages and are removed.
file(GLOB pages ${MAN_DIR}/*.3)
set(kept 0)
foreach(page ${pages})
  get_filename_component(name ${page} NAME)
  file(READ ${page} text LIMIT 200)
  if(text MATCHES "^\\.so ")
    if(NOT name MATCHES "^(TRZEP_|TRL_|trl_|_trl_|zep_|PACK_|xstrdup\\.3$)")
      file(REMOVE ${page})
      continue()
    endif()
  endif()
  # Doxygen writes a quoted text as '...'; one that starts a line would be
  # read by troff as a control line and dropped.
  file(READ ${page} text)
  string(REGEX REPLACE "\n'" "\n\\\\&'" fixed "${text}")
  if(NOT fixed STREQUAL text)
    file(WRITE ${page} "${fixed}")
  endif()
  math(EXPR kept "${kept} + 1")
endforeach()
if(kept EQUAL 0)
  message(FATAL_ERROR "no man pages in ${MAN_DIR}")
endif()
