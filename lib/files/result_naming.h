#pragma once
// The rename protocol of a chain step: how a verified result takes its name,
// and how the spent diff and old file go after it. A name is renamed or
// deleted only while it still leads to the file held open since the step
// began.
#include <string>

#include "morvel_core/chain.h"
#include "platform/file.h"

namespace morvel_core::detail {

// Throws Error(cannot_open) when the old file or the diff (where it is a
// file) no longer bears its name: another run consumed it; Error
// (name_changed) when the name leads to another file now, which stays.
void check_inputs_still_named(const platform::File& old_file, const std::string& old_name, const platform::File& diff,
                              const std::string& diff_name);

// Deletes a spent file while its name still leads to it; a deletion that
// fails is told to an observer that listens, and the step is done all the
// same. Throws Error(name_changed) when the name leads to another file,
// which stays.
void remove_spent(const std::string& name, const platform::File& file, FileRole role, ChainObserver* observer);

// Gives the verified result in temp its name output_name and settles the
// step; throws Error(rename_failed) when it cannot, leaving the old file as
// it was.
void give_result_its_name(platform::File& temp, platform::File& old_file, const std::string& old_name,
                          const std::string& temp_name, const std::string& output_name, platform::File& diff,
                          const std::string& diff_name, ChainObserver* observer);

// Settles a step that an earlier run had done, as that run would have.
void settle_done_step(platform::File& old_file, const std::string& old_name, const std::string& temp_name,
                      const std::string& output_name, platform::File& diff, const std::string& diff_name,
                      platform::File& left_behind, ChainObserver* observer);

}  // namespace morvel_core::detail
