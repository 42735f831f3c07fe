#pragma once
// What a stopped run left at a step's temporary name, taken for this run
// only where it is surely the scratch file that run made: a plain file of one
// name, none of the files the step reads, and no other run's (it is locked
// as the step's own temporary file is).
#include <initializer_list>
#include <string>

#include "platform/file.h"

namespace morvel_core::detail {

struct LeftBehind {
  platform::File::LockOutcome outcome = platform::File::LockOutcome::failed;
  int error = 0;  // the errno where it was not taken
};

// Opens, for reading only, what lies at path, and locks it; nothing is
// created, emptied or written, and a link at the name is never followed nor
// a pipe or device opened. `failed` when there is nothing (error ENOENT) or
// it cannot be opened; `busy` while another process holds a lock on it;
// `in_use` when it is no plain file, when the name leads to one of `inputs`,
// or to a file that has another name as well, and so to data that is not
// the scratch file's. The file goes to out once locked.
LeftBehind lock_left_behind(const std::string& path, platform::File& out,
                            std::initializer_list<const platform::File*> inputs = {});

}  // namespace morvel_core::detail
