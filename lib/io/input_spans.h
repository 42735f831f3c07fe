#pragma once
// A creator's input handed out as spans of its own bytes. A file of the
// library's own is mapped a window at a time, so that nothing is copied and
// what counts against the process stays one window; any other source is read
// into a buffer of its own. Either way every span must hold all it asks for:
// an input that ends early, or whose pages cannot be read, has changed while
// it was read, and check() says so before anything made from it is trusted.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "morvel_core/error.h"
#include "morvel_core/stream.h"
#include "platform/file.h"
#include "platform/mapped_file.h"

namespace morvel_core::detail {

class InputSpans {
 public:
  // window: the longest span asked for at once.
  InputSpans(RandomAccessSource& source, FileRole role, std::size_t window);
  InputSpans(const InputSpans&) = delete;
  InputSpans& operator=(const InputSpans&) = delete;

  std::uint64_t size() const { return size_; }
  // The bytes [from, to) in one piece (to at most size(), to - from at most
  // the window), valid until the next call. Bytes are read ahead, so that a
  // reader going on from where it was needs few calls that do any work.
  const std::uint8_t* span(std::uint64_t from, std::uint64_t to);
  // Where the bytes available since the last span() end: everything from its
  // from up to here may be read without another call.
  std::uint64_t end() const { return begin_ + length_; }
  // Throws Error(io_error) when any byte handed out was not the input's.
  void check() const;

 private:
  // Whether [from, to), and the read-ahead beyond, lies in a hole of the file.
  bool in_hole(std::uint64_t from, std::uint64_t to);
  const std::uint8_t* map(std::uint64_t from, std::uint64_t to);
  const std::uint8_t* read(std::uint64_t from, std::uint64_t to);

  RandomAccessSource& source_;
  FileRole role_;
  std::uint64_t size_;
  std::size_t window_;
  platform::File* file_ = nullptr;  // where the source is a file that can be mapped
  platform::MappedFile mapped_;
  bool damaged_ = false;  // a mapping given up had read zeros for lost pages
  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* data_ = nullptr;  // the byte at begin_
  std::uint64_t begin_ = 0;
  std::size_t length_ = 0;
};

}  // namespace morvel_core::detail
