#pragma once
// The creator's options, one record per run: the three names and what the
// command line asked for.
#include <cstdint>
#include <string>

namespace morvel_core::cli {

// The level of -z without a number.
inline constexpr int kDefaultCompressionLevel = 3;

enum class SizeOption : std::uint8_t { none, block_count, block_size };

struct CreatorOptions {
  std::string old_name;
  std::string new_name;
  std::string diff_name;
  bool memory_mode = true;     // -C clears it: disk mode
  bool no_check_text = false;  // -P: no check text, the diff as older creators wrote it
  int compression_level = 0;   // -Z[level]: the diff as one zstd frame; 0 without
  std::uint16_t day = 0;       // -D: the day number to take for today's, 1 to 366; 0 without
  std::string key_file;        // -K: the secret key file to sign with; empty without
  bool quiet = false;          // -Q: nothing on standard output unless the run fails
  SizeOption size_option = SizeOption::none;
  std::uint16_t requested_count = 0;  // -N, 1 to 65535
  std::uint16_t requested_size = 0;   // -S, 4 to 65532
};

}  // namespace morvel_core::cli
