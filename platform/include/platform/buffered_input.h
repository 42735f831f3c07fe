#pragma once
// Sequential reading of a File through a buffer, so that small fields cost no
// system call each. Large requests bypass the buffer.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace morvel_core::platform {

class BufferedInput {
 public:
  static constexpr size_t kBufferSize = size_t{64} * 1024;
  static constexpr size_t kDirect = size_t{16} * 1024;  // requests this large bypass the buffer

  explicit BufferedInput(File& file);

  // Delivers up to n bytes; fewer only at the end of the file or on a read
  // error, which the File's error state then shows.
  size_t read(void* destination, size_t n);
  bool error() const { return file_.error(); }
  // The file read, which stands buffered() bytes past the next one delivered.
  File& file() const { return file_; }
  // Bytes read ahead and not yet delivered; the file's own position is this
  // far past the position of the next byte delivered.
  size_t buffered() const { return end_ - begin_; }
  // The bytes read ahead, to be taken without a copy; consume(n) then
  // delivers n of them.
  const unsigned char* held() const { return buffer_.get() + begin_; }
  void consume(size_t n) { begin_ += n; }

 private:
  File& file_;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace morvel_core::platform
