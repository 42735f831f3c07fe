# Formats each manual page with groff's warnings on (-ww) and fails on any
# diagnostic. Called by the man_pages test: cmake -DGROFF=... -DPAGES="a;b" -P
foreach(page IN LISTS PAGES)
  execute_process(
    COMMAND ${GROFF} -ww -z -man -Tutf8 ${page}
    RESULT_VARIABLE result
    ERROR_VARIABLE diagnostics)
  if(NOT result EQUAL 0 OR NOT diagnostics STREQUAL "")
    message(FATAL_ERROR "groff on ${page} (exit ${result}):\n${diagnostics}")
  endif()
  message(STATUS "${page}: no warnings")
endforeach()
