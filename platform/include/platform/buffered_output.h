#pragma once
// Sequential writing to a File through a buffer, so that small records cost no
// system call each.
#include <cstddef>
#include <memory>

#include "platform/file.h"

namespace morvel_core::platform {

class BufferedOutput {
 public:
  static constexpr size_t kBufferSize = size_t{64} * 1024;
  static constexpr size_t kDirect = size_t{16} * 1024;  // pieces this large bypass the buffer

  explicit BufferedOutput(File& file);

  // Both return false once the File has failed a write.
  bool write(const void* source, size_t n);
  bool flush();

 private:
  File& file_;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t used_ = 0;
};

}  // namespace morvel_core::platform
