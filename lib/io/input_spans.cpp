#include "io/input_spans.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"

namespace morvel_core::detail {

InputSpans::InputSpans(RandomAccessSource& source, FileRole role, std::size_t window)
    : source_(source), role_(role), size_(source.size()), window_(window) {
  file_ = source.open_file();
}

const std::uint8_t* InputSpans::span(std::uint64_t from, std::uint64_t to) {
  if (from >= begin_ && to <= begin_ + length_ && data_ != nullptr) return data_ + (from - begin_);
  if (to > size_ || from > to || to - from > window_) throw Error(Errc::io_error, role_);
  if (file_ != nullptr && !in_hole(from, to)) {
    if (const std::uint8_t* bytes = map(from, to)) return bytes;
    // The system would not map it: read it as any other source.
    file_ = nullptr;
  }
  return read(from, to);
}

bool InputSpans::in_hole(std::uint64_t from, std::uint64_t to) {
  // Pages of a hole, mapped, are each filled with zeros by the system, far
  // slower than zeros filled in here: a disk image is mostly holes.
  const std::uint64_t until = std::min<std::uint64_t>(size_, std::max<std::uint64_t>(to, from + 2 * window_));
  const platform::File::Extent extent = file_->extent_at(static_cast<std::int64_t>(from));
  return extent.hole && static_cast<std::uint64_t>(extent.end) >= until;
}

const std::uint8_t* InputSpans::map(std::uint64_t from, std::uint64_t to) {
  // Two windows' worth from the page that holds from: a reader going on
  // maps anew about once a window.
  const std::size_t page = platform::MappedFile::page_size();
  const std::uint64_t start = from / page * page;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - start, 2 * window_ + page));
  if (n < to - start) return nullptr;
  damaged_ = damaged_ || mapped_.damaged();
  mapped_.close();
  mapped_ = platform::MappedFile::map(*file_, start, n);
  if (!mapped_.is_open()) return nullptr;
  data_ = mapped_.data();
  begin_ = start;
  length_ = n;
  return data_ + (from - begin_);
}

const std::uint8_t* InputSpans::read(std::uint64_t from, std::uint64_t to) {
  if (!buffer_) buffer_.reset(new std::uint8_t[window_]);
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - from, window_));
  std::size_t kept = 0;
  // Bytes held already move to the front rather than being read again.
  if (data_ == buffer_.get() && from >= begin_ && from < begin_ + length_) {
    kept = std::min(static_cast<std::size_t>(begin_ + length_ - from), n);
    std::memmove(buffer_.get(), buffer_.get() + (from - begin_), kept);
  }
  if (source_.read_at(buffer_.get() + kept, n - kept, from + kept) != n - kept) throw Error(Errc::io_error, role_);
  data_ = buffer_.get();
  begin_ = from;
  length_ = n;
  (void)to;
  return data_;
}

void InputSpans::check() const {
  if (damaged_ || mapped_.damaged()) throw Error(Errc::io_error, role_);
}

}  // namespace morvel_core::detail
