# The Debian package: both programs and their manual pages, under /usr.
#   cmake --preset release && cmake --build --preset release
#   cd build/release && cpack -G DEB      -> morvel-ostrid_<version>_<arch>.deb
# scripts/package-check builds, installs, exercises and removes it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvel-ostrid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "morvel-ostrid developers")
set(CPACK_PACKAGE_CONTACT "morvel-ostrid developers <maintainers@users.noreply.c-seed-dc8de031.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ship changes to large files as small daily diff files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description under the summary line; CPack indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "morvel writes a diff file from an old and a new version of a large file,
such as a database or a disk image; ostrid rebuilds the new version from
the old one and the diff, verifies it, and applies whole chains of daily
diffs in the order of the day numbers stored in them, even across the
turn of the year. ostrid consumes its inputs, so that a complete run
leaves only the result.")

include(CPack)
