/*
 * Buffers a byte source in blocks of up to 64 KiB and counts in position_ each byte delivered,
 * whether it went through the buffer or straight from source to sink. That count, with the length
 * where it is known, tells where the records end. at_trailer() is the test between records, and
 * read_trailer() follows once it holds.
 */
#include "apply/diff_stream.h"

#include <algorithm>
#include <cstring>

#include "format/little_endian.h"
#include "morvel/diff_header.h"

namespace morvel {

DiffStream::DiffStream(ByteSource& source) : source_(source), buffer_(new std::uint8_t[kBufferSize]) {
  // Taken before the first read, so that it counts from the same zero as position_.
  length_ = source_.bytes_left();
}

bool DiffStream::refill() {
  if (source_ended_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  // A full buffer is no end: asking the source for 0 bytes would return 0 and set source_ended_.
  if (end_ == kBufferSize) return true;
  const std::size_t got = source_.read(buffer_.get() + end_, kBufferSize - end_);
  if (got == 0) source_ended_ = true;
  end_ += got;
  return got > 0;
}

bool DiffStream::buffer_at_least(std::size_t n) {
  while (buffered() < n && refill()) {
  }
  return buffered() >= n;
}

std::size_t DiffStream::read(std::uint8_t* destination, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (buffered() == 0 && !refill()) break;
    const std::size_t take = std::min(n - done, buffered());
    std::memcpy(destination + done, buffer_.get() + begin_, take);
    begin_ += take;
    position_ += take;
    done += take;
  }
  return done;
}

bool DiffStream::at_trailer() {
  // With 100 bytes in all, position_ 96 ends the records (100 <= 100), 95 does not (100 > 99).
  if (length_) return *length_ <= position_ + kTrailerSize;
  return !buffer_at_least(kTrailerSize + 1);
}

std::optional<std::uint32_t> DiffStream::read_trailer() {
  std::uint8_t bytes[kTrailerSize];
  if (read(bytes, kTrailerSize) != kTrailerSize) return std::nullopt;
  return load_le32(bytes);
}

std::uint64_t DiffStream::move_to(ByteSink& sink, std::uint64_t n, bool copy_allowed) {
  std::uint64_t done = 0;
  while (done < n) {
    // What is buffered goes first; with the buffer empty the source stands
    // where the diff does, and the sink may take the rest straight from it.
    if (buffered() == 0 && copy_allowed && length_) {
      // Held at zero, as a source may deliver more than it announced and the difference would
      // wrap.
      const std::uint64_t left = *length_ > position_ ? *length_ - position_ : 0;
      const std::uint64_t moved = sink.copy_from(source_, std::min(n - done, left));
      position_ += moved;
      done += moved;
      if (done == n) break;
    }
    if (buffered() == 0 && !refill()) break;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, buffered()));
    sink.write(buffer_.get() + begin_, take);
    begin_ += take;
    position_ += take;
    done += take;
  }
  return done;
}

}  // namespace morvel
