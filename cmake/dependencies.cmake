# The libraries libmorvel builds on, as Debian packages them: libxxhash for
# the check text's hash. Found through their pkg-config files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MO_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
add_library(MorvelDeps::xxhash ALIAS PkgConfig::MO_XXHASH)
