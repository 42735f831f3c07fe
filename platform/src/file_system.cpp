#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/name_pattern.h"

namespace morvel {

bool remove_if_same_file(const std::string& path, const File& file, int& error) {
  error = 0;
  struct stat held, named;
  // A symbolic link that leads to the file goes, as the name of it it is.
  if (file.fd_ < 0 || ::fstat(file.fd_, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  if (::unlink(path.c_str()) == 0) return true;
  error = errno;
  return false;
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
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!flag_unsupported(errno)) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails when the target
  // exists, and the old name then goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool rename_replacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

Exchange exchange_names(const std::string& a, const std::string& b) {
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
  if (::lstat(path.c_str(), &info) != 0) return result;
  if (S_ISREG(info.st_mode)) {
    result.kind = NameKind::plain_file;
    result.permissions = static_cast<unsigned>(info.st_mode & 0777);
  } else {
    result.kind = S_ISLNK(info.st_mode)   ? NameKind::link
                  : S_ISDIR(info.st_mode) ? NameKind::directory
                                          : NameKind::other;
  }
  return result;
}

bool leads_to_plain_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool sync_directory_of(const std::string& path) {
  const std::string_view prefix = directory_prefix(path);
  const std::string directory = prefix.empty() ? std::string(".") : std::string(prefix);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace morvel
