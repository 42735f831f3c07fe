#pragma once
// Operations on names: delete, rename with and without replacing, telling
// whether two names lead to one file, what a name leads to, and making a
// directory's changes durable. A name that leads to a stream (see
// leads_to_stream) is never deleted, renamed or replaced by any of them.
#include <string>

namespace morvel_core::platform {

class File;

// Deletes path only while it still leads to the open file: another file put
// under the name meanwhile stays.
bool remove_if_same_file(const std::string& path, const File& file);
// The same; when the name still leads to the file but the deletion fails,
// error is set to the errno (else to 0).
bool remove_if_same_file(const std::string& path, const File& file, int& error);

// What a name leads to (through symbolic links) compared with an open
// file: nothing, that very file, or another one.
enum class NameLeadsTo { nothing, held_file, other_file };
NameLeadsTo name_leads_to(const std::string& path, const File& file);

// Renames from to to, and fails when a file named to already exists: an
// existing file is never replaced.
bool rename_no_replace(const std::string& from, const std::string& to);

// Renames from to to in one atomic step, replacing whatever bears the name
// to: a file, or a symbolic link (never what the link leads to).
bool rename_replacing(const std::string& from, const std::string& to);

// Swaps the files of two existing names in one atomic step.
enum class Exchange { done, unsupported, failed };
Exchange exchange_names(const std::string& a, const std::string& b);

// Whether both names exist and lead to the same file (device and inode), as
// "./data" and "data" do, or two hard links. A symbolic link at the name is
// not followed: it is a file of its own.
bool names_same_file(const std::string& a, const std::string& b);

// What a name leads to, a symbolic link at it not followed.
enum class NameKind { missing, regular_file, link, directory, other };
struct NameInfo {
  NameKind kind = NameKind::missing;  // also when the name cannot be looked at
  unsigned permissions = 0;           // a plain file's rwx bits
  int error = 0;                      // the errno where it cannot be looked at
};
NameInfo look_at_name(const std::string& path);

// Whether path leads, directly or through symbolic links, to something that
// is neither a plain file nor a directory (a pipe, a socket, a terminal, a
// device), or to a descriptor under /proc (as /dev/stdout and /dev/fd/0 do),
// whatever that descriptor is open on. Such a name is a way into a stream
// that someone else set up: it may be read or written through, but is never
// replaced, renamed or deleted. A name that leads nowhere is none.
bool leads_to_stream(const std::string& path);
// Whether a name leads, directly or through symbolic links, to a plain file.
bool leads_to_regular_file(const std::string& path);

// Flushes the directory that holds path, so that creations, renames and
// deletions in it survive a crash.
bool sync_directory_of(const std::string& path);

}  // namespace morvel_core::platform
