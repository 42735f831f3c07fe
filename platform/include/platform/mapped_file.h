#pragma once
// A stretch of a plain file in the process's address space, read-only, to be
// read without copying. Pages come in as they are touched and count against
// the process until the mapping goes.
//
// A mapped file that shrinks under its reader, or a page that cannot be
// read from the disk, would end the process with SIGBUS. Instead the page
// reads as zeros and damaged() turns true: whoever reads through a mapping
// checks it before trusting what was read. The guard is a SIGBUS handler,
// installed with the first mapping, that hands every other SIGBUS on to the
// handler or default action in place before it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace morvel_core::platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps n bytes of file from offset (a multiple of page_size()); not open
  // when the system refuses (no room, too many mappings, a file it cannot
  // map) or when n is 0.
  static MappedFile map(const File& file, std::uint64_t offset, std::size_t n);
  static std::size_t page_size();

  bool is_open() const { return data_ != nullptr; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Whether any byte read so far was not the file's.
  bool damaged() const;
  // The pages wholly inside [offset, offset + n) no longer count against
  // the process; they are read in again if touched.
  void release(std::size_t offset, std::size_t n);
  void close();

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int guard_ = -1;  // this mapping's place among the guarded ones
};

}  // namespace morvel_core::platform
