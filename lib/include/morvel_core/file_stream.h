#pragma once
// Files as sources and sinks. A file source reads a plain file (never a
// directory, FIFO or device); a file sink creates its file or empties the
// one of that name, or writes a file that replaces the one of that name only
// once it is complete. Failures throw Error naming the file and its role,
// with the system's errno.
//
// Threads: a FileSource or FileSink is used by one thread at a time (reads
// move a shared position and buffer); distinct objects, on the same file
// too, may be used at once. A moved-from object may only be assigned to or
// destroyed.
#include <cstdint>
#include <memory>
#include <string>

#include "morvel_core/error.h"
#include "morvel_core/stream.h"

namespace morvel_core {

namespace platform {
class File;
}  // namespace platform

class FileSource final : public ByteSource, public RandomAccessSource {
 public:
  struct Impl;  // the library's own

  // Opens path for reading, through symbolic links, without waiting on a
  // FIFO; throws Error(cannot_open) when it cannot or when path leads to no
  // plain file (errno EISDIR for a directory, EINVAL for anything else). role
  // is what errors on this file report.
  explicit FileSource(const std::string& path, FileRole role = FileRole::unknown);
  // A source on a file opened already, read as a stream from where it
  // stands; path is the name errors report.
  static FileSource adopt(std::string path, FileRole role, platform::File file);
  ~FileSource() override;
  FileSource(FileSource&&) noexcept;
  FileSource& operator=(FileSource&&) noexcept;

  // The name it was opened by.
  const std::string& path() const;
  // Whether path leads to this very file (through links too), under this or
  // any other name; false where path cannot be looked at. Never throws.
  bool same_file_as(const std::string& path) const;

  // As a stream: from the start, buffered. Throws Error(io_error).
  std::size_t read(std::uint8_t* destination, std::size_t n) override;
  // Nothing where the file's size cannot be learnt.
  std::optional<std::uint64_t> bytes_left() const override;
  // For random access; does not move the stream. The size is the file's as
  // it is now. Both throw Error(io_error).
  std::uint64_t size() const override;
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override;

  // Capabilities: the file from its start, another descriptor of it for a
  // second thread (Error(cannot_open) where none can be had), the open file
  // itself, and the buffered stream over it.
  RandomAccessSource* random_access() override { return this; }
  std::unique_ptr<RandomAccessSource> reader_beside() const override;
  platform::File* open_file() override;
  platform::BufferedInput* buffered_file() override;

 private:
  explicit FileSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class FileSink final : public ByteSink {
 public:
  struct Impl;  // the library's own

  // Creates path (with the permissions the umask leaves of 0666), or empties
  // whatever the name leads to, through symbolic links, a FIFO or a device
  // too; throws Error(cannot_create) when it cannot. For a file that only
  // replaces its name's once complete, replacing().
  explicit FileSink(const std::string& path, FileRole role = FileRole::unknown);
  // Writes a new file under a temporary name of its own in the directory of
  // path (".morvel-" and random letters: hidden, created new, never through
  // a link), which commit() renames to path. Until then a file of that name
  // stays as it was, and a sink that goes without commit() removes its
  // temporary file (only a killed process leaves it behind). The file is
  // readable by its owner alone until commit() gives it the permissions of
  // the plain file it replaces, or those of any new file. Throws
  // Error(cannot_create) when the temporary file cannot be created, or when
  // path names a directory or anything else that is neither a plain file
  // nor a symbolic link, or leads to a stream: a pipe, socket, terminal or
  // device, or a descriptor under /proc (/dev/stdout).
  static FileSink replacing(const std::string& path, FileRole role = FileRole::unknown);
  // A sink on a file opened (and locked) already, written from where it
  // stands; path is the name errors report.
  static FileSink adopt(std::string path, FileRole role, platform::File file);
  ~FileSink() override;
  FileSink(FileSink&&) noexcept;
  FileSink& operator=(FileSink&&) noexcept;

  // The name it writes, not the temporary one.
  const std::string& path() const;
  // Buffered; both throw Error(io_error).
  void write(const std::uint8_t* data, std::size_t n) override;
  void flush() override;
  // Flushes and makes the contents durable (fsync); throws Error(io_error).
  void sync();
  // Flushes and makes the contents durable; a sink made by replacing() then
  // takes its name, replacing a file or a symbolic link of that name (never
  // what the link leads to), and the directory is synced so that the rename
  // lasts; a failure of that last sync is not reported. Throws
  // Error(io_error) when the contents cannot be made durable and
  // Error(cannot_create) when the rename fails; the file then stays
  // temporary, and goes with the sink.
  void commit();
  // Bytes written so far. Never throws.
  std::uint64_t size() const;
  // From now on the kernel is asked to start writing out every `bytes`
  // written, so that a later sync() has little left to wait for. A hint:
  // never throws.
  void write_back_every(std::uint64_t bytes);

  // The file read back; nothing where it could be opened for writing only.
  // Valid as long as the sink.
  RandomAccessSource* written() override;
  // Kernel copies from a FileSource (0 for any other source): what they
  // moved, fewer where the kernel stops. Throw Error(io_error).
  std::uint64_t copy_from(RandomAccessSource& source, std::uint64_t offset, std::uint64_t n) override;
  std::uint64_t copy_from(ByteSource& source, std::uint64_t n) override;
  bool rewritable() const override { return true; }
  // Over bytes already written; throws Error(io_error).
  void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;

  // The file itself (for the chain's rules on renaming and removing it).
  platform::File& file();
  // From now on runs of zeros of at least kHoleRun bytes are left as holes,
  // where the file system has them, rather than written; so are the holes
  // of a file copied from.
  void leave_holes();
  static constexpr std::uint64_t kHoleRun = std::uint64_t{64} * 1024;

  // Room: the file, its name, its holes and the reserve its writes keep.
  const platform::File* room_file() const override;
  std::string name() const override { return path(); }
  bool leaves_holes() const override;
  void keep_free(std::uint64_t reserve) override;

 private:
  explicit FileSink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvel_core
