# The libraries libmorvel is linked with, as imported targets
# MorvelDeps::zstd, MorvelDeps::xxhash and MorvelDeps::sodium:
#   find_package(MorvelDeps REQUIRED COMPONENTS zstd xxhash sodium)
# The build uses it, and it is installed next to MorvelConfig.cmake, so that
# programs linking the static library find the same three. They are found by
# header and library rather than through their own CMake packages, since
# libxxhash-dev ships none.

# Per component: its header and its library.
set(_morvel_deps_zstd zstd.h zstd)
set(_morvel_deps_xxhash xxhash.h xxhash)
set(_morvel_deps_sodium sodium.h sodium)

if(NOT MorvelDeps_FIND_COMPONENTS)
  set(MorvelDeps_FIND_COMPONENTS zstd xxhash sodium)
endif()

foreach(_morvel_dep IN LISTS MorvelDeps_FIND_COMPONENTS)
  if(NOT DEFINED _morvel_deps_${_morvel_dep})
    set(MorvelDeps_${_morvel_dep}_FOUND FALSE)
    continue()
  endif()
  list(GET _morvel_deps_${_morvel_dep} 0 _morvel_header)
  list(GET _morvel_deps_${_morvel_dep} 1 _morvel_name)
  find_path(MorvelDeps_${_morvel_dep}_INCLUDE_DIR NAMES ${_morvel_header})
  find_library(MorvelDeps_${_morvel_dep}_LIBRARY NAMES ${_morvel_name})
  mark_as_advanced(MorvelDeps_${_morvel_dep}_INCLUDE_DIR MorvelDeps_${_morvel_dep}_LIBRARY)

  if(MorvelDeps_${_morvel_dep}_INCLUDE_DIR AND MorvelDeps_${_morvel_dep}_LIBRARY)
    set(MorvelDeps_${_morvel_dep}_FOUND TRUE)
    if(NOT TARGET MorvelDeps::${_morvel_dep})
      add_library(MorvelDeps::${_morvel_dep} UNKNOWN IMPORTED)
      set_target_properties(MorvelDeps::${_morvel_dep} PROPERTIES
        IMPORTED_LOCATION "${MorvelDeps_${_morvel_dep}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${MorvelDeps_${_morvel_dep}_INCLUDE_DIR}")
    endif()
  else()
    set(MorvelDeps_${_morvel_dep}_FOUND FALSE)
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MorvelDeps HANDLE_COMPONENTS)

unset(_morvel_dep)
unset(_morvel_header)
unset(_morvel_name)
