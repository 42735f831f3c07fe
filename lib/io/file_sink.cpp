#include <algorithm>
#include <cerrno>

#include "common/guarded.h"
#include "io/file_impl.h"
#include "platform/directory_prefix.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"

namespace morvel_core {

FileSink::FileSink(const std::string& path, FileRole role) {
  impl_ = detail::guarded([&] {
    platform::File file = platform::File::create(path);
    if (!file.is_open()) throw Error(Errc::cannot_create, role, path, file.error_number());
    return std::make_unique<Impl>(path, role, std::move(file));
  });
}

FileSink FileSink::replacing(const std::string& path, FileRole role) {
  return detail::guarded([&] {
    // A name whose last component is empty names a directory, or nothing.
    const std::string directory(platform::directory_prefix(path));
    if (directory.size() == path.size()) throw Error(Errc::cannot_create, role, path, path.empty() ? ENOENT : EISDIR);
    const platform::NameInfo earlier = platform::look_at_name(path);
    // The rename would put the file in place of a directory's, a device's or
    // a FIFO's name, or of a link to one such as /dev/stdout: never meant.
    if (earlier.kind == platform::NameKind::directory) throw Error(Errc::cannot_create, role, path, EISDIR);
    if (earlier.kind == platform::NameKind::other || platform::leads_to_stream(path))
      throw Error(Errc::cannot_create, role, path, EINVAL);
    std::string temp_path;
    platform::File file = platform::File::create_unique(directory, ".morvel-", ".tmp", temp_path);
    if (!file.is_open()) throw Error(Errc::cannot_create, role, path, file.error_number());
    // Readable by its owner alone until it is complete: a descriptor opened
    // while it was any wider would read the whole diff later.
    auto impl = std::make_unique<Impl>(path, role, std::move(file));
    impl->temp_path = std::move(temp_path);
    return FileSink(std::move(impl));
  });
}

void FileSink::commit() {
  if (!impl_->temp_path.empty()) {
    // Its final permissions, never wider than those of a file it replaces
    // (as that is now, not as it was when the sink began), else those of
    // any new file of the process. A file system without permissions
    // refuses, which changes nothing there.
    const platform::NameInfo earlier = platform::look_at_name(impl_->path);
    impl_->file.set_permissions(earlier.kind == platform::NameKind::regular_file ? earlier.permissions
                                                                                 : platform::new_file_permissions());
  }
  sync();
  if (impl_->temp_path.empty()) return;
  if (!platform::rename_replacing(impl_->temp_path, impl_->path))
    throw Error(Errc::cannot_create, impl_->role, impl_->path, errno);
  impl_->temp_path.clear();
  // Once the caller hears of the file under its name, no crash may bring
  // back the earlier one.
  platform::sync_directory_of(impl_->path);
}

FileSink::FileSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FileSink FileSink::adopt(std::string path, FileRole role, platform::File file) {
  return FileSink(std::make_unique<Impl>(std::move(path), role, std::move(file)));
}

platform::File& FileSink::file() { return impl_->file; }

void FileSink::leave_holes() { impl_->output.leave_holes(kHoleRun); }

const platform::File* FileSink::room_file() const { return &impl_->file; }

bool FileSink::leaves_holes() const { return impl_->output.leaves_holes(); }

void FileSink::keep_free(std::uint64_t reserve) {
  impl_->reserve = reserve;
  impl_->room_left = 0;
}
FileSink::~FileSink() = default;
FileSink::FileSink(FileSink&&) noexcept = default;
FileSink& FileSink::operator=(FileSink&&) noexcept = default;

const std::string& FileSink::path() const { return impl_->path; }

std::uint64_t FileSink::size() const { return impl_->size; }

void detail::take_room(FileSink::Impl& sink, std::uint64_t n) {
  if (!sink.reserve) return;
  if (n <= sink.room_left) {
    sink.room_left -= n;
    return;
  }
  // Asked again only once what was free above the reserve has been
  // written: the bytes handed over are at least what they take, holes and
  // all, and what others write meanwhile shows then.
  const std::optional<std::uint64_t> free = sink.file.free_space();
  if (!free) {
    sink.reserve.reset();
    return;
  }
  sink.room_left = *free > *sink.reserve ? *free - *sink.reserve : 0;
  if (n > sink.room_left) throw Error(Errc::no_space, sink.role, sink.path);
  sink.room_left -= n;
}

void FileSink::write(const std::uint8_t* data, std::size_t n) {
  detail::take_room(*impl_, n);
  if (!impl_->output.write(data, n)) impl_->fail();
  impl_->size += n;
}

void FileSink::flush() {
  if (!impl_->output.flush()) impl_->fail();
}

void FileSink::sync() {
  flush();
  if (!impl_->file.sync()) impl_->fail();
}

void FileSink::write_back_every(std::uint64_t bytes) { impl_->file.write_back_every(bytes); }

RandomAccessSource* FileSink::written() { return impl_->file.readable() ? &impl_->read_back : nullptr; }

std::uint64_t FileSink::copy_from(RandomAccessSource& source, std::uint64_t offset, std::uint64_t n) {
  platform::File* open_file = source.open_file();
  if (open_file == nullptr || n == 0) return 0;
  platform::File& from = *open_file;
  if (!impl_->output.leaves_holes()) {
    detail::take_room(*impl_, n);
    flush();
    const platform::File::CopyOutcome copied = impl_->file.copy_from(from, static_cast<std::int64_t>(offset), n);
    impl_->size += copied.copied;
    return copied.copied;
  }
  // The source's holes stay holes: the kernel would copy them as zeros.
  std::uint64_t done = 0;
  while (done < n) {
    const auto at = static_cast<std::int64_t>(offset + done);
    const platform::File::Extent extent = from.extent_at(at);
    const std::uint64_t part = std::min<std::uint64_t>(n - done, static_cast<std::uint64_t>(extent.end - at));
    if (extent.hole) {
      if (!impl_->output.zeros(part)) impl_->fail();
      impl_->size += part;
      done += part;
      continue;
    }
    detail::take_room(*impl_, part);
    flush();
    const platform::File::CopyOutcome copied = impl_->file.copy_from(from, at, part);
    impl_->size += copied.copied;
    done += copied.copied;
    if (copied.copied < part) break;
  }
  return done;
}

std::uint64_t FileSink::copy_from(ByteSource& source, std::uint64_t n) {
  platform::BufferedInput* from = source.buffered_file();
  if (from == nullptr || n == 0) return 0;
  // What the source has read ahead goes first, through our buffer; the rest
  // the kernel copies from where the source's read-ahead stopped.
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(n, from->buffered()));
  write(from->held(), held);
  from->consume(held);
  if (held == n) return n;
  detail::take_room(*impl_, n - held);
  flush();
  const platform::File::CopyOutcome copied = impl_->file.copy_from(from->file(), -1, n - held);
  impl_->size += copied.copied;
  return held + copied.copied;
}

void FileSink::rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  flush();
  if (!impl_->file.write_at(data, n, static_cast<std::int64_t>(offset))) impl_->fail();
}

std::uint64_t detail::SinkReadBack::size() const {
  // What the file holds, not what was sent to it.
  const std::int64_t size = sink_.file.size();
  if (size < 0) throw Error(Errc::io_error, sink_.role, sink_.path, errno);
  return static_cast<std::uint64_t>(size);
}

std::size_t detail::SinkReadBack::read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) {
  const std::size_t got = sink_.file.read_at(destination, n, static_cast<std::int64_t>(offset));
  if (sink_.file.error()) sink_.fail();
  return got;
}

}  // namespace morvel_core
