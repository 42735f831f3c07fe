#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/directory_prefix.h"
#include "platform/file.h"

namespace morvel_core::platform {

namespace {

// Refuses a change to a name that leads to a stream, as the rename and
// unlink calls themselves would fail: with errno set.
bool is_stream_name(const std::string& path) {
  if (!leads_to_stream(path)) return false;
  errno = EEXIST;
  return true;
}

// The directory a name lies in, as a name of its own.
std::string directory_of(const std::string& path) {
  const std::string_view prefix = directory_prefix(path);
  return prefix.empty() ? std::string(".") : std::string(prefix);
}

}  // namespace

bool leads_to_stream(const std::string& path) {
  std::string name = path;
  // As many links as the kernel follows in one lookup; a longer chain, or a
  // loop, leads nowhere.
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0) return false;
    // Everything under /proc stands for something else: /proc/self/fd/1 is
    // whatever standard output is, and is never a name of its own.
    struct statfs where;
    if (::statfs(directory_of(name).c_str(), &where) == 0 && where.f_type == PROC_SUPER_MAGIC) return true;
    if (!S_ISLNK(info.st_mode)) return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    // Some file systems give a link no size.
    std::vector<char> target(std::max<std::size_t>(static_cast<std::size_t>(info.st_size), 4096) + 1);
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    const std::string next(target.data(), static_cast<std::size_t>(length));
    name = next[0] == '/' ? next : std::string(directory_prefix(name)).append(next);
  }
  return false;
}

bool remove_if_same_file(const std::string& path, const File& file, int& error) {
  error = 0;
  if (is_stream_name(path)) {
    error = errno;
    return false;
  }
  struct stat held, named;
  // A symbolic link that leads to the file goes, as the name of it it is.
  if (file.fd_ < 0 || ::fstat(file.fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  if (::unlink(path.c_str()) == 0) return true;
  error = errno;
  return false;
}

NameLeadsTo name_leads_to(const std::string& path, const File& file) {
  struct stat named;
  if (::stat(path.c_str(), &named) != 0) return NameLeadsTo::nothing;
  return file.is_same_file_as(path) ? NameLeadsTo::held_file : NameLeadsTo::other_file;
}

bool remove_if_same_file(const std::string& path, const File& file) {
  int ignored;
  return remove_if_same_file(path, file, ignored);
}

namespace {

// What a file system answers when it does not know a flag of renameat2.
bool flag_unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

bool rename_no_replace(const std::string& from, const std::string& to) {
  if (is_stream_name(from) || is_stream_name(to)) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!flag_unsupported(errno)) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails when the target
  // exists, and the old name then goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool rename_replacing(const std::string& from, const std::string& to) {
  if (is_stream_name(from) || is_stream_name(to)) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

Exchange exchange_names(const std::string& a, const std::string& b) {
  if (is_stream_name(a) || is_stream_name(b)) return Exchange::failed;
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return Exchange::done;
  return flag_unsupported(errno) ? Exchange::unsupported : Exchange::failed;
}

bool names_same_file(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (::lstat(a.c_str(), &first) != 0 || ::lstat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

NameInfo look_at_name(const std::string& path) {
  struct stat info;
  NameInfo result;
  if (::lstat(path.c_str(), &info) != 0) {
    result.error = errno;
    return result;
  }
  if (S_ISREG(info.st_mode)) {
    result.kind = NameKind::regular_file;
    result.permissions = static_cast<unsigned>(info.st_mode & 0777);
  } else {
    result.kind = S_ISLNK(info.st_mode)   ? NameKind::link
                  : S_ISDIR(info.st_mode) ? NameKind::directory
                                          : NameKind::other;
  }
  return result;
}

bool leads_to_regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool sync_directory_of(const std::string& path) {
  const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace morvel_core::platform
