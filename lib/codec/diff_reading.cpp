/*
 * Replays a diff whose header an earlier pass has read, either from right behind that header or
 * from the start, where the header is read and compared again.
 */
#include "codec/diff_reading.h"

#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

bool same_header(const HeaderRead& a, const HeaderRead& b) {
  return a.complete_through == b.complete_through && a.header.text == b.header.text && a.header.day == b.header.day &&
         a.header.old_size == b.header.old_size && a.header.block_size == b.header.block_size;
}

}  // namespace

// The decoder holds a reference to *source_, so source_ must stay declared before decoder_: built
// first, destroyed after it.
DiffReading::DiffReading(std::unique_ptr<ByteSource> after_header, const HeaderRead& header,
                         const std::optional<Form2Header>& form2)
    : source_(std::move(after_header)), decoder_(std::make_unique<DiffDecoder>(*source_, header, form2)) {}

DiffReading::DiffReading(std::unique_ptr<ByteSource> from_start, const HeaderRead& before, bool compressed,
                         bool second_form)
    : source_(std::move(from_start)), decoder_(std::make_unique<DiffDecoder>(*source_)) {
  // Reads only as far as the first reading got; a diff that now ends sooner has another
  // complete_through and fails the comparison.
  const HeaderRead& header = decoder_->read_header(before.complete_through);
  // The file may have been written over since, under the same descriptor:
  // what was checked of the first header must hold of this one.
  if (decoder_->compressed() != compressed || (decoder_->form2() != nullptr) != second_form ||
      !same_header(header, before)) {
    throw Error(Errc::damaged_diff, FileRole::diff);
  }
}

std::size_t ReadAtStream::read(std::uint8_t* destination, std::size_t n) {
  const std::size_t got = source_.read_at(destination, n, offset_);
  offset_ += got;
  return got;
}

std::optional<std::uint64_t> ReadAtStream::bytes_left() const {
  try {
    const std::uint64_t size = source_.size();
    // An offset past the end gives 0, where the unsigned subtraction would wrap.
    return size > offset_ ? size - offset_ : 0;
  } catch (const Error&) {
    // With no length, the decoder's buffer reads ahead to find the trailer.
    return std::nullopt;
  }
}

}  // namespace morvel_core::detail
