#pragma once
// The process's standard input, output and error, made safe to rely on
// before anything else is opened.

namespace morvel_core::platform {

// A descriptor of the three that the process was started without is taken
// by /dev/null, opened the wrong way round so that every read or write on it
// fails (EBADF) as on the closed one: no file opened later can get its
// number and receive what is written to standard output.
void take_closed_standard_descriptors();

// Writing into a pipe whose reader has gone ends the process by a signal,
// silently and in the middle of whatever it was doing. From now on such a
// write fails with EPIPE instead, like any other failed write.
void fail_writes_to_broken_pipes();

// Whether standard error leads to a terminal, where someone watches.
bool standard_error_is_terminal();

}  // namespace morvel_core::platform
