#pragma once
// The insides of the file source and sink, for the library's own use: the
// sink's kernel copies need the source's descriptor, and a chain step makes
// its sink from a temporary file it has locked.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "morvel_core/file_stream.h"
#include "platform/buffered_input.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/sparse_output.h"

namespace morvel_core {

namespace detail {

// An open file with the name and role its errors report.
struct NamedFile {
  NamedFile(std::string path_, FileRole role_, platform::File file_)
      : path(std::move(path_)), role(role_), file(std::move(file_)) {}
  [[noreturn]] void fail() const { throw Error(Errc::io_error, role, path, file.error_number()); }

  std::string path;
  FileRole role;
  platform::File file;
};

}  // namespace detail

struct FileSource::Impl : detail::NamedFile {
  using NamedFile::NamedFile;
  platform::BufferedInput input{file};
};

namespace detail {

// Reads a file sink's own file back, at offsets.
class SinkReadBack final : public RandomAccessSource {
 public:
  explicit SinkReadBack(FileSink::Impl& sink) : sink_(sink) {}
  std::uint64_t size() const override;
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override;

 private:
  FileSink::Impl& sink_;
};

}  // namespace detail

struct FileSink::Impl : detail::NamedFile {
  using NamedFile::NamedFile;
  // A replacing sink's file goes unless it has taken its name.
  ~Impl() {
    if (!temp_path.empty()) platform::remove_if_same_file(temp_path, file);
  }
  platform::SparseOutput output{file};
  std::uint64_t size = 0;
  detail::SinkReadBack read_back{*this};
  // A replacing sink's temporary name, until the file takes its own.
  std::string temp_path;
  // Bytes of the file system that writes leave free (none: no limit), and
  // how many may still be written before its free space is asked again.
  std::optional<std::uint64_t> reserve;
  std::uint64_t room_left = 0;
};

namespace detail {

// Throws Error(no_space) where n more bytes written to sink would take its
// file system into the reserve.
void take_room(FileSink::Impl& sink, std::uint64_t n);

}  // namespace detail

namespace detail {

// An open file read as a stream from where it stands, without a buffer: it
// stands right behind what was read. Failed reads leave the File's error
// state set.
class UnbufferedSource final : public ByteSource {
 public:
  explicit UnbufferedSource(platform::File& file) : file_(file) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override { return file_.read(destination, n); }

 private:
  platform::File& file_;
};

// An open file read at offsets, without a position of its own: readings of
// one file through it never disturb each other, nor one that reads it as a
// stream.
class FileView final : public RandomAccessSource {
 public:
  FileView(platform::File& file, FileRole role, std::string path) : file_(file), role_(role), path_(std::move(path)) {}
  std::uint64_t size() const override {
    const std::int64_t size = file_.size();
    if (size < 0) throw Error(Errc::io_error, role_, path_, errno);
    return static_cast<std::uint64_t>(size);
  }
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override {
    const std::size_t got = file_.read_at(destination, n, static_cast<std::int64_t>(offset));
    if (file_.error()) throw Error(Errc::io_error, role_, path_, file_.error_number());
    return got;
  }

 private:
  platform::File& file_;
  FileRole role_;
  std::string path_;
};

// The open file behind a file source.
inline platform::File& file_of(FileSource& source) { return *source.open_file(); }

}  // namespace detail

}  // namespace morvel_core
