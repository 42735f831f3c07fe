# Libraries from the system that the project links, each behind a target of
# the MorvelDeps namespace so that the rest of the build names it one way.
#
# MorvelDeps::zstd: libzstd (Debian: libzstd-dev), found through pkg-config
# where it is installed, else by its header and library.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(ZSTD QUIET IMPORTED_TARGET libzstd)
endif()
add_library(MorvelDeps::zstd INTERFACE IMPORTED)
if(TARGET PkgConfig::ZSTD)
  target_link_libraries(MorvelDeps::zstd INTERFACE PkgConfig::ZSTD)
else()
  find_path(MO_ZSTD_INCLUDE_DIR zstd.h)
  find_library(MO_ZSTD_LIBRARY zstd)
  if(NOT MO_ZSTD_INCLUDE_DIR OR NOT MO_ZSTD_LIBRARY)
    message(FATAL_ERROR "libzstd not found (Debian: apt-get install libzstd-dev)")
  endif()
  target_include_directories(MorvelDeps::zstd INTERFACE ${MO_ZSTD_INCLUDE_DIR})
  target_link_libraries(MorvelDeps::zstd INTERFACE ${MO_ZSTD_LIBRARY})
endif()
