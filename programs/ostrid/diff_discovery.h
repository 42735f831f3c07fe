#pragma once
// Finding a chain's files from ostrid's arguments: the old file by its first
// match, the diffs as every usable match of a pattern, each held from now on.
#include <cstddef>
#include <string>
#include <vector>

#include "morvel_core/chain.h"

namespace morvel_core::cli {

// The most diffs one run applies.
inline constexpr std::size_t kMaxChainLength = 52;

// Ends the run when name is longer than the programs take.
void check_name_length(const std::string& name);

// The first entry that matches old_name, with old_name's directory in front;
// old_name itself when nothing matches (its application then reports it).
std::string resolve_old_name(const std::string& old_name);

// Every usable match of diff_pattern, opened and its header read (see
// open_chain_diff), in the order of the directory search; ends the run when
// there is none, or when a match is a plain file that cannot be read (a
// directory or a symbolic link is passed over). Nothing, when there is none
// but a stopped run left its temporary file at temp_name, which then goes:
// that run's chain is complete. An empty temp_name tidies nothing up.
std::vector<ChainDiff> collect_diffs(const std::string& diff_pattern, const std::string& temp_name);

}  // namespace morvel_core::cli
