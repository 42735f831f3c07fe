/*
 * Serves one open file both as a buffered stream and at offsets. read() goes through the input
 * buffer, which may have taken more from the file than the caller has seen, while read_at() goes
 * to the file itself. A failure in either leaves an error state behind, which is turned into an
 * exception carrying the path and role.
 */
#include <cerrno>

#include "common/guarded.h"
#include "io/file_impl.h"

namespace morvel_core {

FileSource::FileSource(const std::string& path, FileRole role) {
  impl_ = detail::guarded([&] {
    platform::File file = platform::File::open_read(path);
    if (!file.is_open()) throw Error(Errc::cannot_open, role, path, file.error_number());
    return std::make_unique<Impl>(path, role, std::move(file));
  });
}

FileSource::FileSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FileSource FileSource::adopt(std::string path, FileRole role, platform::File file) {
  return FileSource(std::make_unique<Impl>(std::move(path), role, std::move(file)));
}

// The new source has a File and an input buffer of its own, so bytes read ahead here are not
// missing there.
std::unique_ptr<RandomAccessSource> FileSource::reader_beside() const {
  platform::File file = impl_->file.duplicate();
  if (!file.is_open()) throw Error(Errc::cannot_open, impl_->role, impl_->path, file.error_number());
  return std::make_unique<FileSource>(adopt(impl_->path, impl_->role, std::move(file)));
}

platform::File* FileSource::open_file() { return &impl_->file; }

platform::BufferedInput* FileSource::buffered_file() { return &impl_->input; }
FileSource::~FileSource() = default;
FileSource::FileSource(FileSource&&) noexcept = default;
FileSource& FileSource::operator=(FileSource&&) noexcept = default;

const std::string& FileSource::path() const { return impl_->path; }

bool FileSource::same_file_as(const std::string& path) const { return impl_->file.is_same_file_as(path); }

std::size_t FileSource::read(std::uint8_t* destination, std::size_t n) {
  const std::size_t got = impl_->input.read(destination, n);
  // A short count alone means the end of the file; the error state tells a failed read from it.
  if (impl_->input.error()) impl_->fail();
  return got;
}

std::optional<std::uint64_t> FileSource::bytes_left() const {
  const std::int64_t size = impl_->file.size();
  const std::int64_t position = impl_->file.position();
  if (size < 0 || position < 0) return std::nullopt;
  // The file stands behind what was read ahead, so unread buffered bytes count as left: size 100,
  // position 64 and 24 buffered give next 40 and 60 left. A file now shorter than next gives 0.
  const std::int64_t next = position - static_cast<std::int64_t>(impl_->input.buffered());
  return size > next ? static_cast<std::uint64_t>(size - next) : 0;
}

std::uint64_t FileSource::size() const {
  const std::int64_t size = impl_->file.size();
  if (size < 0) throw Error(Errc::io_error, impl_->role, impl_->path, errno);
  return static_cast<std::uint64_t>(size);
}

std::size_t FileSource::read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) {
  const std::size_t got = impl_->file.read_at(destination, n, static_cast<std::int64_t>(offset));
  if (impl_->file.error()) impl_->fail();
  return got;
}

}  // namespace morvel_core
