# The Debian packages, one per install component (cmake/install.cmake):
#   morvel-ostrid   programs     the programs and their manual pages
#   libmorvel3      library      the shared library (libmorvelN after its SONAME)
#   libmorvel-dev   development  headers, static library, CMake package, morvel.pc
#   python3-morvel  python       the Python module morvel
#   cmake --workflow --preset release
#   cd build/release && cpack -G DEB    -> <package>_<version>_<arch>.deb
# scripts/package-check builds, lints, installs, exercises and removes them.
# The release preset configures the prefix /usr, which gives the multiarch
# library directory the packages need.
set(mo_maintainer "morvel-ostrid developers <maintainers@users.noreply.c-seed-dc8de031.example>")
set(mo_library_package libmorvel${PROJECT_VERSION_MAJOR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvel-ostrid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "morvel-ostrid developers")
set(CPACK_PACKAGE_CONTACT "${mo_maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the umask of whoever runs cpack.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${mo_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SOURCE morvel-ostrid)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME morvel-ostrid)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
install(FILES ${PROJECT_SOURCE_DIR}/debian/morvel-ostrid.lintian-overrides RENAME morvel-ostrid
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT programs EXCLUDE_FROM_ALL)
# The long descriptions under the synopsis line; CPack indents them.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "ship changes to large files as small daily diff files
morvel writes a diff file from an old and a new version of a large file,
such as a database or a disk image; ostrid rebuilds the new version from
the old one and the diff, verifies it, and applies whole chains of daily
diffs in the order of the day numbers stored in them, even across the
turn of the year. ostrid consumes its inputs, so that a complete run
leaves only the result.")

set(mo_library_about "libmorvel makes a small diff file from an old and a new version of a large
file, such as a database or a disk image, and rebuilds the new version
from the old one and the diff, checking the result. It also applies chains
of daily diffs in the order of the day numbers stored in them. Its memory
stays bounded whatever the sizes of the files.
.")

# CPack's own shlibs and dependency scan stay off for the shared library:
# either makes it add maintainer scripts that call ldconfig, where Debian
# uses the ldconfig trigger. The control files come from debian/ instead,
# and Depends and the symbols file are worked out at cpack time
# (cmake/cpack_deb.cmake).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${mo_library_package})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS OFF)
set(mo_library_control ${PROJECT_BINARY_DIR}/debian/${mo_library_package})
foreach(control IN ITEMS shlibs triggers)
  configure_file(${PROJECT_SOURCE_DIR}/debian/${mo_library_package}.${control} ${mo_library_control}/${control} COPYONLY)
endforeach()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
    ${mo_library_control}/shlibs ${mo_library_control}/symbols ${mo_library_control}/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library to make and apply diff files of large files
${mo_library_about}
This package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmorvel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${mo_library_package} (= ${PROJECT_VERSION}), libzstd-dev, libxxhash-dev, libsodium-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library to make and apply diff files of large files - development files
${mo_library_about}
This package contains the headers, the static library, the CMake package
(find_package(Morvel), targets Morvel::morvel and Morvel::morvel_static)
and the pkg-config file morvel.pc.")

# The module morvel for Python 3, over the shared library of this version.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-morvel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${mo_library_package} (= ${PROJECT_VERSION}), python3:any")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python 3 module to make and apply diff files of large files
${mo_library_about}
This package contains the module morvel, which calls the library through
its C interface: create, apply and info, on bytes and on files, signed
diffs, and exceptions that carry the library's error codes.")

# Every package carries the copyright file and the changelog, compressed
# the Debian way (-9, no name or time stamp). The version is native, so the
# changelog is changelog.gz. Only packages get them, not `cmake --install`.
set(mo_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
add_custom_command(
  OUTPUT ${mo_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/debian/changelog ${mo_changelog}
  COMMAND ${MO_GZIP} -9 -n -f ${mo_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "Compressing debian/changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${mo_changelog}.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${mo_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# What is settled only at cpack time, before the packages are made: the
# library package's Depends and symbols file, and whether debian/changelog
# names this version (cmake/cpack_deb.cmake).
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake CONTENT "
set(mo_source_dir [[${PROJECT_SOURCE_DIR}]])
set(mo_library [[$<TARGET_FILE:morvel_shared>]])
set(mo_library_package ${mo_library_package})
set(mo_library_control [[${mo_library_control}]])
set(mo_libdir [[${CMAKE_INSTALL_LIBDIR}]])
include([[${PROJECT_SOURCE_DIR}/cmake/cpack_deb.cmake]])
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)
