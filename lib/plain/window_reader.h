#pragma once
// The new file as the scan sees it: a block-sized window that moves forward by
// one byte or one block. The bytes live in a buffer over two blocks long, so a
// one-byte move is a pointer step, not a move of the window's bytes. Every
// byte of the file passes through once, and its file CRC is taken on the way.
#include <cstdint>
#include <memory>

#include "morvel_core/file_crc.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class WindowReader {
 public:
  // new_file delivers every byte asked for or ends the run itself.
  WindowReader(ByteSource& new_file, std::int64_t new_size, std::uint32_t block_size);

  // The bytes from pos to pos + block size; pos never moves back.
  const std::uint8_t* window(std::int64_t pos) { return span(pos, block_size_); }
  // The bytes from pos to pos + length, length at most block size + 1.
  const std::uint8_t* span(std::int64_t pos, std::uint32_t length) {
    if (pos + length > end_) refill(pos);
    return buffer_.get() + (pos - begin_);
  }
  // File offsets of the first buffered byte and just past the last.
  std::int64_t buffered_begin() const { return begin_; }
  std::int64_t buffered_end() const { return end_; }

  // Reads what the scan did not need, and returns the file CRC of the file.
  std::uint32_t finish_file_crc();

 private:
  void refill(std::int64_t keep_from);

  ByteSource& new_file_;
  std::int64_t new_size_;
  std::uint32_t block_size_;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t begin_ = 0;  // file offset of the buffer's first byte
  std::int64_t end_ = 0;    // file offset just past its last
  FileCrc crc_;
};

}  // namespace morvel_core::detail
