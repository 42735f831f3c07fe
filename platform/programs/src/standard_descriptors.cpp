/*
 * Works on process-wide state: fills gaps among descriptors 0 to 2, ignores SIGPIPE, and asks
 * whether descriptor 2 is a terminal.
 */
#include "platform/standard_descriptors.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace morvel_core::platform {

void take_closed_standard_descriptors() {
  // Ascending order matters: with 0 and 1 both closed, 0 is filled first, so the next open gets 1.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is this one.
    const int taken = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (taken >= 0 && taken != fd) ::close(taken);
  }
}

void fail_writes_to_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace morvel_core::platform
