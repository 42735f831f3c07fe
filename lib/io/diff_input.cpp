#include "io/diff_input.h"

#include <algorithm>
#include <cstring>

#include "form2/form2_header.h"
#include "io/zstd_frame.h"

namespace morvel {

DiffInput::DiffInput(ByteSource& source, std::uint64_t max_content_size) {
  std::uint8_t first[4];
  std::size_t got = 0;
  ByteSource* from = &source;
  if (auto* random_access = dynamic_cast<RandomAccessSource*>(&source)) {
    got = random_access->read_at(first, sizeof first, 0);
  } else {
    // A stream delivers fewer bytes than asked for only at its end. The
    // first byte tells whether a magic number can follow; a plain diff is
    // read no further than its own reading goes (the chain's day probe
    // reads as far as the day, no more), and where its first byte is that
    // of a magic number it has a text of at least 40 bytes.
    std::size_t asked = 1;
    got = source.read(first, 1);
    if (got == 1 && could_start_magic(first[0])) {
      asked = sizeof first;
      got += source.read(first + 1, sizeof first - 1);
    }
    prefixed_.emplace(source, first, got, got < asked);
    from = &*prefixed_;
  }
  // The second form begins with a skippable frame's magic number of its
  // own, and is read as it lies.
  if (starts_zstd_frame(first, got) || (starts_skippable_frame(first, got) && !starts_form2(first, got))) {
    zstd_.emplace(*from, max_content_size);
    stream_ = &*zstd_;
  } else {
    stream_ = from;
  }
}

DiffInput::Prefixed::Prefixed(ByteSource& rest, const std::uint8_t* bytes, std::size_t n, bool rest_ended)
    : rest_(rest), end_(n), rest_ended_(rest_ended) {
  std::memcpy(bytes_.data(), bytes, std::min(n, bytes_.size()));
}

std::size_t DiffInput::Prefixed::read(std::uint8_t* destination, std::size_t n) {
  const std::size_t given = std::min(n, end_ - begin_);
  if (given > 0) std::memcpy(destination, bytes_.data() + begin_, given);
  begin_ += given;
  // Once the source ended inside the peeked bytes there is nothing more.
  if (given == n || rest_ended_) return given;
  return given + rest_.read(destination + given, n - given);
}

std::optional<std::uint64_t> DiffInput::Prefixed::bytes_left() const {
  const std::optional<std::uint64_t> rest = rest_ended_ ? std::optional<std::uint64_t>(0) : rest_.bytes_left();
  if (!rest) return std::nullopt;
  return *rest + (end_ - begin_);
}

}  // namespace morvel
