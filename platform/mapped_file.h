#pragma once
// A file's bytes mapped into memory, read-only: the page cache itself serves
// as the memory image, with nothing copied and no fresh memory to clear.
//
// A mapped read cannot report an error: if the file shrinks while mapped,
// reading a vanished page raises SIGBUS. The mapping therefore carries the
// message and exit code that a failed read would end the run with, and a
// SIGBUS prints the one and exits with the other.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace mo {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first length bytes of file; an empty mapping when that fails.
  // Only one mapping at a time may be live.
  static MappedFile map(const File& file, std::size_t length, const std::string& fault_message, int fault_exit_code);

  const std::uint8_t* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void release();
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace mo
