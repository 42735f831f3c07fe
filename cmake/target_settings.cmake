# Settings every target of this project gets, per target rather than for the
# whole directory tree, so that nothing leaks into code we do not own:
# warnings, position-independent code, the Debian hardening flags, and the
# sanitizers of the `sanitize` preset.
include(CheckPIESupported)
check_pie_supported()

function(mo_target_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # No path of the machine that built it in what is built (debug
  # information, assertion texts): two builds in two directories give the
  # same bytes. A debug build keeps them, for the debugger to find the
  # sources.
  foreach(map IN ITEMS ${PROJECT_SOURCE_DIR}=. ${PROJECT_BINARY_DIR}=build)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-ffile-prefix-map=${map}>)
  endforeach()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(MO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # GCC's flow analysis under the sanitizers reports uninitialised members
    # inside libstdc++ (std::function in <regex>) that are not.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  elseif(NOT MO_FUZZ)
    # As dpkg-buildflags sets them: fortified libc calls (they need the
    # optimiser), a strong stack protector, and a read-only relocation table
    # bound at load time.
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection)
    target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()
endfunction()

# The library's own code (lib/ and platform/) on top: every implicit
# conversion that can change a value, and every name that hides another, is
# reported, so that each narrowing is either checked or visibly exact.
function(mo_library_warnings target)
  target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wshadow)
endfunction()

# A program of this project: statically linked against the project's library
# and libstdc++, which keeps it lean at run time; installed into bin/.
function(mo_program target)
  mo_target_settings(${target})
  if(NOT MO_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endfunction()
