# Run by cpack (CPACK_PROJECT_CONFIG_FILE, written by packaging.cmake) before
# it makes the Debian packages. Does for the shared library's package what
# dh_shlibdeps and dh_makeshlibs do in a Debian build: its Depends from the
# libraries it links, and its symbols file from debian/<package>.symbols,
# checked against the symbols the library exports. Also refuses to package
# a version that debian/changelog does not name.
# Given: mo_source_dir, mo_library, mo_library_package, mo_library_control,
# mo_libdir; cpack's CPACK_GENERATOR and CPACK_PACKAGE_VERSION.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# Each package has its own synopsis line; CPack would put this summary
# (the project's description) above each of them.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

function(mo_run tool)
  find_program(mo_${tool} ${tool} REQUIRED)
  execute_process(COMMAND ${mo_${tool}} ${ARGN}
    WORKING_DIRECTORY ${mo_work}
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${tool} failed:\n${output}${errors}")
  elseif(errors)
    message(WARNING "${tool}:\n${output}${errors}")
  endif()
  set(mo_output "${output}" PARENT_SCOPE)
endfunction()

# The tools want the tree of a Debian source package: debian/control, and
# the library inside debian/<package>/, which holds DEBIAN/.
set(mo_work ${mo_library_control}/work)
file(REMOVE_RECURSE ${mo_work})
file(MAKE_DIRECTORY ${mo_work}/debian/${mo_library_package}/DEBIAN ${mo_work}/debian/${mo_library_package}/${mo_libdir})
file(COPY ${mo_source_dir}/debian/changelog DESTINATION ${mo_work}/debian)
file(TOUCH ${mo_work}/debian/control)
file(COPY ${mo_library} DESTINATION ${mo_work}/debian/${mo_library_package}/${mo_libdir})
cmake_path(GET mo_library FILENAME mo_library_name)
set(mo_staged debian/${mo_library_package}/${mo_libdir}/${mo_library_name})

mo_run(dpkg-parsechangelog -S Version)
string(STRIP "${mo_output}" mo_changelog_version)
if(NOT mo_changelog_version STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "the newest entry of debian/changelog is for ${mo_changelog_version}; "
                      "add one for ${CPACK_PACKAGE_VERSION}")
endif()

mo_run(dpkg-shlibdeps -O -e${mo_staged})
if(NOT mo_output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps gave no Depends:\n${mo_output}")
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "${mo_library_package} depends on ${CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS}")

# Level 1, Debian's default: a symbol that disappeared (an ABI break that
# needs a new SONAME) fails; a new one is reported and enters the package's
# symbols file with this version.
mo_run(dpkg-gensymbols -c1 -p${mo_library_package} -v${CPACK_PACKAGE_VERSION}
       -Pdebian/${mo_library_package} -e${mo_staged}
       -I${mo_source_dir}/debian/${mo_library_package}.symbols
       -O${mo_library_control}/symbols)
