#pragma once
// Who this process acts as, and what it gives the files it creates: the
// questions a run in a shared directory must ask before it touches a file
// that is already there.
namespace morvel_core::platform {

// The effective user id.
unsigned effective_user();

// Whether the process may give files away to other users (it is root).
bool may_give_files_away();

// The permission bits a file created with 0666 gets here, the umask taken
// off: what a new file of this process is normally readable by. Read
// without changing the umask, which other threads may rely on; 0600 when it
// cannot be learnt.
unsigned new_file_permissions();

}  // namespace morvel_core::platform
