#include "files/left_behind.h"

#include <cerrno>
#include <utility>

#include "platform/file_system.h"

namespace morvel_core::detail {

LeftBehind lock_left_behind(const std::string& path, platform::File& out,
                            std::initializer_list<const platform::File*> inputs) {
  using Outcome = platform::File::LockOutcome;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A FIFO or a device at the name is never opened: that alone can act.
    const platform::NameInfo named = platform::look_at_name(path);
    if (named.kind == platform::NameKind::missing) return {Outcome::failed, named.error};
    if (named.kind == platform::NameKind::link) return {Outcome::failed, ELOOP};
    if (named.kind != platform::NameKind::regular_file) return {Outcome::in_use, EINVAL};
    platform::File candidate = platform::File::open_named(path);
    if (!candidate.is_open()) {
      const int error = candidate.error_number();
      // Swapped for something that is no plain file since it was looked at.
      if (error == EINVAL || error == EISDIR) return {Outcome::in_use, EINVAL};
      return {Outcome::failed, error};
    }
    if (const int error = candidate.try_lock_exclusive(); error != 0) {
      return {error == EWOULDBLOCK ? Outcome::busy : Outcome::failed, error};
    }
    if (!candidate.is_named(path)) continue;  // renamed or removed under us: look again
    // A file with another name is somebody's data, and so is any of inputs.
    if (candidate.link_count() != 1) return {Outcome::in_use, 0};
    for (const platform::File* input : inputs) {
      if (input != nullptr && input->is_open() && input->is_same_file(candidate)) return {Outcome::in_use, 0};
    }
    out = std::move(candidate);
    return {Outcome::locked, 0};
  }
  return {Outcome::failed, EAGAIN};
}

}  // namespace morvel_core::detail
