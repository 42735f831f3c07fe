#pragma once
// The insides of the file source and sink, for the library's own use: the
// sink's kernel copies need the source's descriptor, and a chain step makes
// its sink from a temporary file it has locked.
#include <string>

#include "morvel/file_stream.h"
#include "platform/buffered_input.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/sparse_output.h"

namespace morvel {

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
};

namespace detail {

struct FileSourceAccess {
  static FileSource::Impl& of(FileSource& source) { return *source.impl_; }
  // A source on a file the caller has opened already.
  static FileSource make(std::string path, FileRole role, platform::File file) {
    return FileSource(std::make_unique<FileSource::Impl>(std::move(path), role, std::move(file)));
  }
  // Another source on the same open file, to be read from another thread.
  static FileSource duplicate(const FileSource& source) {
    const FileSource::Impl& impl = *source.impl_;
    platform::File file = impl.file.duplicate();
    if (!file.is_open()) throw Error(Errc::cannot_open, impl.role, impl.path, file.error_number());
    return FileSource(std::make_unique<FileSource::Impl>(impl.path, impl.role, std::move(file)));
  }
};

struct FileSinkAccess {
  static FileSink::Impl& of(FileSink& sink) { return *sink.impl_; }
  // A sink on a file the caller has opened (and locked) already.
  static FileSink make(std::string path, FileRole role, platform::File file) {
    return FileSink(std::make_unique<FileSink::Impl>(std::move(path), role, std::move(file)));
  }
  // The file itself, for the chain's rename and removal rules.
  static platform::File& file(FileSink& sink) { return sink.impl_->file; }
  // From now on runs of zeros of at least kHoleRun bytes are left as holes,
  // where the file system has them, rather than written; so are the holes
  // of a file copied from.
  static void leave_holes(FileSink& sink) { sink.impl_->output.leave_holes(kHoleRun); }
  static constexpr std::uint64_t kHoleRun = std::uint64_t{64} * 1024;
};

// The open file behind a file source.
inline platform::File& file_of(FileSource& source) { return FileSourceAccess::of(source).file; }

}  // namespace detail

}  // namespace morvel
