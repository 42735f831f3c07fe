#pragma once
// Operations on names: delete, rename without replacing, telling whether two
// names lead to one file, and making a directory's changes durable.
#include <string>

namespace morvel {

class File;

// Deletes path only while it still leads to the open file: another file put
// under the name meanwhile stays.
bool remove_if_same_file(const std::string& path, const File& file);

// Renames from to to, and fails when a file named to already exists: an
// existing file is never replaced.
bool rename_no_replace(const std::string& from, const std::string& to);

// Swaps the files of two existing names in one atomic step.
enum class Exchange { done, unsupported, failed };
Exchange exchange_names(const std::string& a, const std::string& b);

// Renames from to to in one atomic step, replacing a file named to: for the
// file systems that cannot swap, where the caller has made sure that to is
// the file it means to replace.
bool replace_name(const std::string& from, const std::string& to);

// Whether both names exist and lead to the same file (device and inode), as
// "./data" and "data" do, or two hard links. A symbolic link at the name is
// not followed: it is a file of its own.
bool names_same_file(const std::string& a, const std::string& b);

// Whether anything bears the name; a symbolic link counts, wherever it leads.
bool name_exists(const std::string& path);

// Flushes the directory that holds path, so that creations, renames and
// deletions in it survive a crash.
bool sync_directory_of(const std::string& path);

}  // namespace morvel
