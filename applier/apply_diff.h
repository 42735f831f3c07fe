#pragma once
// Applying one diff: rebuilds the new file from the old file into a temporary
// file and verifies it against the file CRC the diff carries.
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/file.h"

namespace mo {

// Bytes moved per read and write of literal and copied data.
inline constexpr std::uint32_t kCopyPiece = 64000;

// A verified result. The rebuilt file stays open, and so locked, until the
// caller has given it its final name: no other run can empty it meanwhile.
struct AppliedDiff {
  std::uint16_t day = 0;  // from the diff's header; names the result
  File rebuilt;
};

// The diff's name as the console shows it: a to z in capitals. Only for
// display; the file keeps being opened and deleted by its real name.
std::string display_name(const std::string& diff_name);

// Rebuilds the file that diff_name describes from old_name into temp_name,
// which is created or replaced, and verifies it. Prints the diff's progress
// line. Returns only on success; every failure ends the run with its message
// and exit code. The old file and the diff are never changed.
AppliedDiff apply_diff(const std::string& old_name, const std::string& diff_name,
                       const std::string& temp_name, Console& console);

}  // namespace mo
