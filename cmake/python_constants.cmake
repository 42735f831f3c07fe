# Writes the Python module's constants from the C interface's headers, so
# that they are never copied by hand: every enumerator MORVEL_NAME = value of
# morvel_c.h and every code X(NAME, name, value, ...) of the list of errors
# beside it (morvel_errors.h) becomes NAME = value (ERROR_NAME = value), and
# LIBRARY names the shared library by its SONAME.
#   cmake -DHEADER=morvel_c.h -DSONAME=libmorvel.so.3 -DOUTPUT=_constants.py -P python_constants.cmake
file(READ ${HEADER} header)
string(REGEX MATCHALL "MORVEL_[A-Z0-9_]+ = [0-9]+" enumerators "${header}")
get_filename_component(header_dir ${HEADER} DIRECTORY)
file(READ ${header_dir}/morvel_errors.h errors)
string(REGEX MATCHALL "X\\([A-Z0-9_]+, [a-z0-9_]+, [0-9]+," codes "${errors}")
foreach(code IN LISTS codes)
  string(REGEX REPLACE "^X\\(([A-Z0-9_]+), [a-z0-9_]+, ([0-9]+),$" "MORVEL_ERROR_\\1 = \\2" code "${code}")
  list(APPEND enumerators "${code}")
endforeach()
set(text "# Generated from morvel/morvel_c.h when libmorvel was built; do not edit.\n")
string(APPEND text "LIBRARY = \"${SONAME}\"\n")
foreach(enumerator IN LISTS enumerators)
  string(REGEX REPLACE "^MORVEL_([A-Z0-9_]+) = ([0-9]+)$" "\\1 = \\2" line "${enumerator}")
  string(APPEND text "${line}\n")
endforeach()
list(LENGTH enumerators count)
if(count LESS 40)
  message(FATAL_ERROR "${HEADER}: only ${count} enumerators found")
endif()
# Written only when it changes, so that nothing depending on it is redone.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${text}")
