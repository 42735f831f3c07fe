#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace morvel_core::platform {

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      errno_(other.errno_),
      readable_(other.readable_),
      write_back_every_(other.write_back_every_),
      not_written_back_(other.not_written_back_),
      probe_fd_(std::exchange(other.probe_fd_, -2)),
      extent_begin_(other.extent_begin_),
      extent_end_(std::exchange(other.extent_end_, 0)),
      extent_hole_(other.extent_hole_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    errno_ = other.errno_;
    readable_ = other.readable_;
    write_back_every_ = other.write_back_every_;
    not_written_back_ = other.not_written_back_;
    probe_fd_ = std::exchange(other.probe_fd_, -2);
    extent_begin_ = other.extent_begin_;
    extent_end_ = std::exchange(other.extent_end_, 0);
    extent_hole_ = other.extent_hole_;
  }
  return *this;
}

File File::open_regular(const std::string& path, int flags) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  File file;
  if (fd < 0) {
    file.errno_ = errno;
    return file;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    file.errno_ = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return file;
  }
  return File(fd);
}

File File::open_read(const std::string& path) { return open_regular(path, 0); }

File File::open_named(const std::string& path) { return open_regular(path, O_NOFOLLOW); }

File File::open_stream(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  File file;
  if (fd < 0) {
    file.errno_ = errno;
    return file;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    file.errno_ = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return file;
  }
  return File(fd, true);
}

File File::standard_input() { return standard_stream(STDIN_FILENO, true); }

File File::standard_output() { return standard_stream(STDOUT_FILENO, false); }

File File::standard_stream(int fd, bool readable) {
  File file;
  // Open the other way only (see take_closed_standard_descriptors): as good
  // as closed.
  const int flags = ::fcntl(fd, F_GETFL);
  const int mode = flags & O_ACCMODE;
  if (flags == -1 || mode == (readable ? O_WRONLY : O_RDONLY)) {
    file.errno_ = flags == -1 ? errno : EBADF;
    return file;
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    file.errno_ = errno;
    return file;
  }
  return File(own, readable);
}

File File::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool readable = true;
  if (fd < 0 && errno == EACCES) {
    // A file we may write but not read is still a place for a diff.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    readable = false;
  }
  File file;
  if (fd < 0) {
    file.errno_ = errno;
    return file;
  }
  return File(fd, readable);
}

File File::create_unique(const std::string& directory, const std::string& prefix, const std::string& suffix,
                         std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kRandomLetters = 10;
  File file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char noise[kRandomLetters];
    if (::getrandom(noise, sizeof noise, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof noise)) {
      // Without the kernel's randomness the names are only less hard to
      // guess; exclusive creation keeps them safe.
      struct timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                          (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15u);
      for (unsigned char& c : noise) {
        mix = mix * 6364136223846793005u + 1442695040888963407u;
        c = static_cast<unsigned char>(mix >> 56);
      }
    }
    std::string candidate = directory + prefix;
    for (const unsigned char c : noise) candidate += kLetters[c % (sizeof kLetters - 1)];
    candidate += suffix;
    // O_EXCL fails on any entry of the name, a link included. Private from
    // its first moment: a descriptor opened while it was wider would read
    // it whole later.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      name = std::move(candidate);
      return File(fd);
    }
    file.errno_ = errno;
    if (errno != EEXIST) break;
  }
  return file;
}

File File::create_unnamed(const std::string& directory) {
  File file;
  const char* temp = std::getenv("TMPDIR");
  for (const std::string& where : {directory.empty() ? std::string(".") : directory,
                                   std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp")}) {
    const int fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return File(fd);
    file.errno_ = errno;
  }
  return file;
}

File File::adopt(int fd) { return fd >= 0 ? File(fd) : File(); }

// The lock only counts once the name still leads to the file locked: another
// run may have renamed or removed it between our open and our lock.
File File::create_new(const std::string& path, unsigned permissions) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions & 0777);
  File file(fd, false);
  if (fd < 0) file.errno_ = errno;
  return file;
}

File::LockOutcome File::create_locked(const std::string& path, File& out) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Only a file this run creates takes its data: one that was there may
    // be held open by whoever put it there.
    File created = File::adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!created.is_open()) {
      out.errno_ = errno;
      return errno == EEXIST ? LockOutcome::busy : LockOutcome::failed;
    }
    if (::flock(created.fd_, LOCK_EX | LOCK_NB) != 0) {
      out.errno_ = errno;
      return errno == EWOULDBLOCK ? LockOutcome::busy : LockOutcome::failed;
    }
    // Taken for a stopped run's and removed before we locked it: the name
    // is free again, or another run's now.
    if (created.is_named(path)) {
      out = std::move(created);
      return LockOutcome::locked;
    }
  }
  out.errno_ = EEXIST;
  return LockOutcome::failed;
}

int File::try_lock_exclusive() {
  if (fd_ < 0) return EBADF;
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

bool File::lock_shared() { return fd_ >= 0 && ::flock(fd_, LOCK_SH | LOCK_NB) == 0; }

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives the file at fd the access ACL of the file at from_fd, or none when
// that has none. False when ours may still hold more than theirs grants.
bool copy_access_acl(int from_fd, int fd) {
  const ssize_t size = ::fgetxattr(from_fd, kAccessAcl, nullptr, 0);
  if (size < 0) {
    if (errno != ENODATA && errno != ENOTSUP) return false;
    // Without one of its own, the file keeps none that its directory gave it.
    return ::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
  }
  const auto acl = std::make_unique<char[]>(static_cast<std::size_t>(size) + 1);
  const ssize_t got = ::fgetxattr(from_fd, kAccessAcl, acl.get(), static_cast<std::size_t>(size));
  return got >= 0 && ::fsetxattr(fd, kAccessAcl, acl.get(), static_cast<std::size_t>(got), 0) == 0;
}

}  // namespace

void File::take_owner_and_mode_of(const File& other) {
  struct stat mine, theirs;
  if (fd_ < 0 || other.fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::fstat(other.fd_, &theirs) != 0) return;
  if (mine.st_uid != theirs.st_uid || mine.st_gid != theirs.st_gid) {
    // Only root may give a file away; anyone may pass it to a group of their own.
    if (::fchown(fd_, theirs.st_uid, theirs.st_gid) != 0) (void)!::fchown(fd_, static_cast<uid_t>(-1), theirs.st_gid);
  }
  mode_t mode = theirs.st_mode & 07777;
  // What the directory's default ACL gave the file would, once the group
  // bits (its mask) are set, let in users the old file did not.
  if (!copy_access_acl(other.fd_, fd_)) mode &= 0700;
  struct stat now;
  if (::fstat(fd_, &now) != 0) mode &= 0700;
  // Bits that name an owner or a group are for the one the old file had: a
  // group the file could not be given (that of a set-group-ID directory,
  // say) gets nothing the old file's group had.
  if (now.st_uid != theirs.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != theirs.st_gid) mode &= ~static_cast<mode_t>(S_ISGID | 070);
  (void)!::fchmod(fd_, mode);
}

long File::owner() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<long>(info.st_uid);
}

namespace {

// Calls io (read or pread at an offset of `done` bytes) until n bytes have
// come, the file ends, or it fails; EINTR is retried.
template <typename Io>
size_t read_fully(void* destination, size_t n, bool& error, int& error_number, Io io) {
  size_t done = 0;
  auto* bytes = static_cast<unsigned char*>(destination);
  while (done < n) {
    const ssize_t got = io(bytes + done, n - done, done);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = true;
      error_number = errno;
      break;
    }
  }
  return done;
}

// Calls io (write or pwrite at an offset of `done` bytes) until all n bytes
// are written; EINTR is retried. False, with errno set, when it fails.
template <typename Io>
bool write_fully(const void* source, size_t n, Io io) {
  size_t done = 0;
  const auto* bytes = static_cast<const unsigned char*>(source);
  while (done < n) {
    const ssize_t put = io(bytes + done, n - done, done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      if (put == 0) errno = ENOSPC;  // no progress and no error: a full disk
      return false;
    }
  }
  return true;
}

}  // namespace

size_t File::read(void* destination, size_t n) {
  return read_fully(destination, n, error_, errno_,
                    [this](unsigned char* at, size_t count, size_t) { return ::read(fd_, at, count); });
}

size_t File::read_at(void* destination, size_t n, std::int64_t offset) {
  auto* bytes = static_cast<unsigned char*>(destination);
  size_t done = 0;
  while (done < n) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    const Extent extent = extent_at(at);
    const size_t part =
        static_cast<size_t>(std::min<std::uint64_t>(n - done, static_cast<std::uint64_t>(extent.end - at)));
    if (extent.hole) {
      std::memset(bytes + done, 0, part);
      done += part;
      continue;
    }
    const size_t got =
        read_fully(bytes + done, part, error_, errno_, [this, at](unsigned char* to, size_t count, size_t so_far) {
          return ::pread(fd_, to, count, static_cast<off_t>(at + static_cast<std::int64_t>(so_far)));
        });
    done += got;
    if (got < part) break;
  }
  return done;
}

File::Extent File::extent_at(std::int64_t offset) {
  if (offset >= extent_begin_ && offset < extent_end_) return Extent{extent_hole_, extent_end_};
  constexpr std::int64_t kNoEnd = std::numeric_limits<std::int64_t>::max();
  Extent extent{false, kNoEnd};
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || offset >= info.st_size) return extent;
  if (probe_fd_ == -2) {
    // A description of its own: seeking on this one would move the position
    // that reads and writes here, and on every duplicate, go on from. Only a
    // regular file is opened again: a device might take it as a request.
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    probe_fd_ = readable_ ? ::open(own.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
  }
  if (probe_fd_ < 0) return extent;
  const off_t data = ::lseek(probe_fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    // No data from offset on: a hole up to the end. Anything else: the file
    // system cannot tell, and it is all data.
    if (errno != ENXIO) return extent;
    extent = Extent{true, static_cast<std::int64_t>(info.st_size)};
  } else if (data > offset) {
    extent = Extent{true, static_cast<std::int64_t>(data)};
  } else {
    const off_t hole = ::lseek(probe_fd_, static_cast<off_t>(offset), SEEK_HOLE);
    if (hole <= offset) return extent;
    extent = Extent{false, static_cast<std::int64_t>(hole)};
  }
  extent_begin_ = offset;
  extent_end_ = extent.end;
  extent_hole_ = extent.hole;
  return extent;
}

std::optional<std::uint64_t> File::free_space() const {
  struct statvfs info;
  if (fd_ < 0 || ::fstatvfs(fd_, &info) != 0) return std::nullopt;
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return block_size != 0 && blocks > UINT64_MAX / block_size ? UINT64_MAX : blocks * block_size;
}

std::optional<std::uint64_t> File::file_system_size() const {
  struct statvfs info;
  if (fd_ < 0 || ::fstatvfs(fd_, &info) != 0) return std::nullopt;
  const std::uint64_t blocks = info.f_blocks;
  const std::uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return block_size != 0 && blocks > UINT64_MAX / block_size ? UINT64_MAX : blocks * block_size;
}

std::optional<unsigned> File::permissions() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 0777);
}

bool File::skip(std::uint64_t n) {
  forget_extent();
  const off_t to = ::lseek(fd_, static_cast<off_t>(n), SEEK_CUR);
  struct stat info;
  if (to < 0 || ::fstat(fd_, &info) != 0 || (info.st_size < to && ::ftruncate(fd_, to) != 0)) {
    set_error();
    return false;
  }
  return true;
}

bool File::write(const void* source, size_t n) {
  forget_extent();
  if (!write_fully(source, n,
                   [this](const unsigned char* at, size_t count, size_t) { return ::write(fd_, at, count); })) {
    set_error();
    return false;
  }
  note_written(n);
  return true;
}

bool File::write_at(const void* source, size_t n, std::int64_t offset) {
  forget_extent();
  if (!write_fully(source, n, [this, offset](const unsigned char* at, size_t count, size_t done) {
        return ::pwrite(fd_, at, count, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      })) {
    set_error();
    return false;
  }
  return true;
}

void File::note_written(std::uint64_t n) {
  if (write_back_every_ == 0) return;
  not_written_back_ += n;
  if (not_written_back_ < write_back_every_) return;
  not_written_back_ = 0;
  // Only a hint: pages already on their way are skipped, and a failure
  // shows at the sync that follows.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

File::CopyOutcome File::copy_from(File& source, std::int64_t source_offset, std::uint64_t n) {
  forget_extent();
  CopyOutcome outcome;
  loff_t offset = source_offset;
  while (outcome.copied < n) {
    // Pieces no larger than the write-back step, so that a long copy is
    // written out while it goes.
    constexpr std::uint64_t kLargestCall = 1u << 30;
    const std::uint64_t largest = write_back_every_ != 0 ? std::min(write_back_every_, kLargestCall) : kLargestCall;
    const size_t piece = static_cast<size_t>(std::min(n - outcome.copied, largest));
    const ssize_t got = ::copy_file_range(source.fd_, source_offset >= 0 ? &offset : nullptr, fd_, nullptr, piece, 0);
    if (got > 0) {
      outcome.copied += static_cast<std::uint64_t>(got);
      note_written(static_cast<std::uint64_t>(got));
    } else if (got == 0) {
      outcome.ended = true;
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  return outcome;
}

std::int64_t File::size() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool File::sync() {
  if (::fsync(fd_) != 0) {
    set_error();
    return false;
  }
  return true;
}

bool File::set_permissions(unsigned bits) { return fd_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(bits & 0777)) == 0; }

void File::set_error() {
  error_ = true;
  errno_ = errno;
}

File File::duplicate() const {
  File copy;
  const int fd = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    copy.errno_ = errno;
    return copy;
  }
  copy.fd_ = fd;
  copy.readable_ = readable_;
  return copy;
}

std::int64_t File::position() const {
  if (fd_ < 0) return -1;
  return static_cast<std::int64_t>(::lseek(fd_, 0, SEEK_CUR));
}

bool File::seek(std::int64_t offset) {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool File::is_same_file(const File& other) const {
  struct stat mine, theirs;
  if (fd_ < 0 || other.fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::fstat(other.fd_, &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::uint64_t File::link_count() const {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_nlink);
}

bool File::is_same_file_as(const std::string& path) const {
  struct stat mine, theirs;
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &theirs) != 0) return false;
  return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool File::is_named(const std::string& path) const {
  struct stat mine, named;
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  if (probe_fd_ >= 0) ::close(probe_fd_);
  fd_ = -1;
  probe_fd_ = -2;
  forget_extent();
}

}  // namespace morvel_core::platform
