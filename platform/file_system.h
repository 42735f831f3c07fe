#pragma once
// Operations on names: delete, rename without replacing, and making a
// directory's changes durable.
#include <string>

namespace mo {

// Deletes a file; whether it worked is reported but callers may ignore it.
bool remove_file(const std::string& path);

// Renames from to to, and fails when a file named to already exists: an
// existing file is never replaced.
bool rename_no_replace(const std::string& from, const std::string& to);

// Flushes the directory that holds path, so that creations, renames and
// deletions in it survive a crash.
bool sync_directory_of(const std::string& path);

}  // namespace mo
