#pragma once
// A file without a name, on the file system of another file's directory:
// bytes wait there (a diff fed in pieces, a result the next step reads), and
// room is judged where that other file lies. Gone with its last descriptor.
#include <cstddef>
#include <cstdint>
#include <string>

#include "morvel_core/file_stream.h"
#include "platform/file.h"

namespace morvel_core::detail {

// Made beside path; throws Error(cannot_create) naming name (role result)
// when it cannot be.
platform::File unnamed_file_beside(const std::string& path, const std::string& name);

class SpoolFile {
 public:
  explicit SpoolFile(const std::string& beside) : file_(unnamed_file_beside(beside, beside)) {}

  // Throws Error(io_error, role) when the bytes cannot be written.
  void append(const void* data, std::size_t n, FileRole role);
  // Everything appended, read from its start; the spool is spent.
  FileSource source(FileRole role) &&;

 private:
  platform::File file_;
  std::uint64_t size_ = 0;
};

}  // namespace morvel_core::detail
