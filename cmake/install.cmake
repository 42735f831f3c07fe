# What `cmake --install` puts into the prefix, each part in the component
# of the Debian package that takes it (cmake/packaging.cmake):
#   programs     bin/morvel, bin/ostrid and their manual pages (installed
#                where the programs and the pages are built), their bash
#                completion, and the examples of a sender and a receiver
#   python       the module morvel (installed in python/)
#   library      the shared library and its SONAME link
#   development  the headers, the static library, the link libmorvel.so,
#                the CMake package and morvel.pc
# Libraries go into CMAKE_INSTALL_LIBDIR, lib/<multiarch> under /usr.
include(CMakePackageConfigHelpers)

set(mo_cmake_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Morvel)

install(FILES ${PROJECT_SOURCE_DIR}/completions/morvel ${PROJECT_SOURCE_DIR}/completions/ostrid
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT programs)
# Examples to copy and adapt, as Debian ships them: not executable here.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/examples/
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/morvel-ostrid/examples COMPONENT programs
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(mo_generated ${PROJECT_BINARY_DIR}/install)

install(TARGETS morvel_shared EXPORT MorvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
install(TARGETS morvel_static EXPORT MorvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# The public headers with the configured version.h (not its template).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvel ${PROJECT_BINARY_DIR}/include/morvel
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
  FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")

# The CMake package: Morvel::morvel and Morvel::morvel_static, found from
# wherever the prefix ends up.
install(EXPORT MorvelTargets NAMESPACE Morvel:: DESTINATION ${mo_cmake_package_dir} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MorvelConfig.cmake.in
  ${mo_generated}/MorvelConfig.cmake INSTALL_DESTINATION ${mo_cmake_package_dir})
write_basic_package_version_file(${mo_generated}/MorvelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${mo_generated}/MorvelConfig.cmake ${mo_generated}/MorvelConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindMorvelDeps.cmake
  DESTINATION ${mo_cmake_package_dir} COMPONENT development)

# morvel.pc names its prefix, which is known only while installing (the
# configured one, the one given to `cmake --install --prefix`, or /usr when
# CPack stages a package), so it is written then.
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  string(TOLOWER ${dir} name)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(mo_pc_${name} "${CMAKE_INSTALL_${dir}}")
  else()
    set(mo_pc_${name} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
install(CODE "
  set(mo_pc_libdir [[${mo_pc_libdir}]])
  set(mo_pc_includedir [[${mo_pc_includedir}]])
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/morvel.pc.in]] [[${mo_generated}/morvel.pc]] @ONLY)"
  COMPONENT development)
install(FILES ${mo_generated}/morvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# `cmake --install --strip` (and CPack) strip as Debian does: plain strip
# leaves the compiler's .comment and .note sections in the programs and the
# shared library and does not touch the static library.
function(mo_install_strip target destination component)
  get_target_property(type ${target} TYPE)
  set(options --remove-section=.comment --remove-section=.note)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND options --strip-debug --enable-deterministic-archives)
  elseif(type STREQUAL "SHARED_LIBRARY")
    list(APPEND options --strip-unneeded)
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND [[${CMAKE_STRIP}]] ${options}
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()"
    COMPONENT ${component})
endfunction()
mo_install_strip(morvel ${CMAKE_INSTALL_BINDIR} programs)
mo_install_strip(ostrid ${CMAKE_INSTALL_BINDIR} programs)
mo_install_strip(morvel_shared ${CMAKE_INSTALL_LIBDIR} library)
mo_install_strip(morvel_static ${CMAKE_INSTALL_LIBDIR} development)
