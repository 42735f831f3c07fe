#include "codec/diff_decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/guarded.h"
#include "common/little_endian.h"
#include "io/zstd_frame.h"
#include "morvel_core/error.h"

namespace morvel_core::detail {

namespace {

bool read_full(ByteSource& source, std::uint8_t* destination, std::size_t n) {
  return source.read(destination, n) == n;
}

// The rest of a second-form header whose first four bytes have been read:
// the whole header, shown as its check text, its day and the old size.
void read_form2_rest(ByteSource& source, HeaderRead& read, std::optional<Form2Header>& form2) {
  std::vector<std::uint8_t> bytes(kForm2Lead);
  std::copy(std::begin(kForm2Magic), std::end(kForm2Magic), bytes.begin());
  if (!read_full(source, bytes.data() + 4, 4)) return;
  const std::optional<std::size_t> length = form2_header_length(bytes);
  if (!length) throw Error(Errc::damaged_diff, FileRole::diff);
  bytes.resize(*length);
  if (!read_full(source, bytes.data() + kForm2Lead, *length - kForm2Lead)) return;
  Form2Header header = decode_form2_header(bytes);
  read.header.text = form2_check_text(header);
  read.header.day = header.day;
  // The plain header's field is 32 bits wide; the application takes the
  // size from the second form's own header.
  read.header.old_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(header.old_size, 0xFFFFFFFFu));
  read.header.block_size = 0;
  form2 = std::move(header);
  read.complete_through = HeaderField::block_size;
}

// Reads the fields after read.complete_through, up to and including
// `through`, from source as it lies; in_frame: source is what a compressed
// diff's frame holds.
void read_header_fields(ByteSource& source, HeaderRead& read, std::optional<Form2Header>& form2, HeaderField through,
                        bool in_frame = false) {
  if (!read.has(HeaderField::text) && through >= HeaderField::text) {
    std::uint8_t text_length = 0;
    if (!read_full(source, &text_length, 1)) return;
    std::string text(text_length, '\0');
    auto* text_bytes = reinterpret_cast<std::uint8_t*>(text.data());
    std::size_t got = 0;
    // A text length of a magic number's first byte: the second form, where
    // the next three bytes are the rest of its magic; or, in a frame, a
    // frame within it. A frame holds a plain diff and nothing else: the
    // second form is never compressed again, and no writer nests frames.
    if (text_length == kForm2Magic[0] || (in_frame && could_start_magic(text_length))) {
      got = source.read(text_bytes, 3);
      if (got < 3) return;
      const std::uint8_t magic[4] = {text_length, text_bytes[0], text_bytes[1], text_bytes[2]};
      if (in_frame && (starts_zstd_frame(magic, 4) || starts_skippable_frame(magic, 4))) {
        throw Error(Errc::damaged_diff, FileRole::diff);
      }
      if (starts_form2(magic, 4)) {
        read_form2_rest(source, read, form2);
        return;
      }
    }
    if (!read_full(source, text_bytes + got, text_length - got)) return;
    read.header.text = std::move(text);
    read.complete_through = HeaderField::text;
  }
  std::uint8_t field[4];
  if (!read.has(HeaderField::day) && through >= HeaderField::day) {
    if (!read_full(source, field, 2)) return;
    read.header.day = load_le16(field);
    read.complete_through = HeaderField::day;
  }
  if (!read.has(HeaderField::old_size) && through >= HeaderField::old_size) {
    if (!read_full(source, field, 4)) return;
    read.header.old_size = load_le32(field);
    read.complete_through = HeaderField::old_size;
  }
  if (!read.has(HeaderField::block_size) && through >= HeaderField::block_size) {
    if (!read_full(source, field, 2)) return;
    read.header.block_size = load_le16(field);
    read.complete_through = HeaderField::block_size;
  }
}

}  // namespace

// The plain diff behind its header, read ahead in a buffer; where the source
// does not tell its length, the buffer tells whether more than a trailer's
// four bytes are left.
class DiffDecoder::Buffered final : public ByteSource {
 public:
  explicit Buffered(ByteSource& source)
      : source_(source), buffer_(new std::uint8_t[kBufferSize]), length_(source.bytes_left()) {}

  std::size_t read(std::uint8_t* destination, std::size_t n) override {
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

  bool at_trailer() {
    if (length_) return *length_ <= position_ + kTrailerSize;
    return !buffer_at_least(kTrailerSize + 1);
  }

  std::uint64_t move_to(ByteSink& sink, std::uint64_t n, bool copy_allowed) {
    std::uint64_t done = 0;
    while (done < n) {
      // What is buffered goes first; with the buffer empty the source stands
      // where the diff does, and the sink may take the rest straight from it.
      if (buffered() == 0 && copy_allowed && length_) {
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

 private:
  static constexpr std::size_t kBufferSize = std::size_t{64} * 1024;

  std::size_t buffered() const { return end_ - begin_; }

  // Reads more from the source after what is buffered; false at its end.
  bool refill() {
    if (source_ended_) return false;
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, buffered());
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == kBufferSize) return true;
    const std::size_t got = source_.read(buffer_.get() + end_, kBufferSize - end_);
    if (got == 0) source_ended_ = true;
    end_ += got;
    return got > 0;
  }

  bool buffer_at_least(std::size_t n) {
    while (buffered() < n && refill()) {
    }
    return buffered() >= n;
  }

  ByteSource& source_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool source_ended_ = false;
  std::uint64_t position_ = 0;           // bytes delivered so far
  std::optional<std::uint64_t> length_;  // the rest of the diff's, where known
};

DiffDecoder::DiffDecoder(ByteSource& source, std::uint64_t max_content_size) {
  std::uint8_t first[4];
  std::size_t got = 0;
  ByteSource* from = &source;
  if (RandomAccessSource* random_access = source.random_access()) {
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
    content_ = &*zstd_;
  } else {
    content_ = from;
  }
}

DiffDecoder::DiffDecoder(ByteSource& after_header, const HeaderRead& header, const std::optional<Form2Header>& form2)
    : content_(&after_header), header_(header), form2_(form2) {}

DiffDecoder::~DiffDecoder() = default;

const HeaderRead& DiffDecoder::read_header(HeaderField through) {
  // Once the records are read from the buffer, the header lies behind.
  assert(!buffered_);
  read_header_fields(*content_, header_, form2_, through, compressed());
  return header_;
}

DiffDecoder::Buffered& DiffDecoder::records() {
  assert(header_.has(HeaderField::block_size));
  if (!buffered_) buffered_ = std::make_unique<Buffered>(*content_);
  return *buffered_;
}

std::uint32_t DiffDecoder::read_exact_count(std::uint8_t* destination, std::uint32_t n) {
  const auto got = static_cast<std::uint32_t>(records().read(destination, n));
  if (got != n) short_ = true;
  return got;
}

bool DiffDecoder::at_trailer() { return records().at_trailer(); }

ByteSource& DiffDecoder::body() { return records(); }

DiffDecoder::RecordStatus DiffDecoder::read_record(DiffRecord& record) {
  std::uint8_t code = 0;
  if (read_exact_count(&code, 1) != 1) return RecordStatus::ended;
  const std::optional<std::uint8_t> width = record_field_width(code);
  if (!width) return RecordStatus::undefined_opcode;
  std::uint8_t fields[4];
  if (read_exact_count(fields, *width) != *width) return RecordStatus::ended;
  record = *decode_record(code, fields);
  return RecordStatus::ok;
}

std::uint32_t DiffDecoder::read_bytes(std::uint8_t* destination, std::uint32_t n) {
  return read_exact_count(destination, n);
}

std::uint64_t DiffDecoder::move_to(ByteSink& sink, std::uint64_t n, bool copy_allowed) {
  const std::uint64_t moved = records().move_to(sink, n, copy_allowed);
  if (moved < n) short_ = true;
  return moved;
}

std::optional<std::uint32_t> DiffDecoder::read_trailer() {
  if (short_) return std::nullopt;
  std::uint8_t bytes[kTrailerSize];
  if (records().read(bytes, kTrailerSize) != kTrailerSize) return std::nullopt;
  return load_le32(bytes);
}

DiffDecoder::Prefixed::Prefixed(ByteSource& rest, const std::uint8_t* bytes, std::size_t n, bool rest_ended)
    : rest_(rest), end_(n), rest_ended_(rest_ended) {
  std::memcpy(bytes_.data(), bytes, std::min(n, bytes_.size()));
}

std::size_t DiffDecoder::Prefixed::read(std::uint8_t* destination, std::size_t n) {
  const std::size_t given = std::min(n, end_ - begin_);
  if (given > 0) std::memcpy(destination, bytes_.data() + begin_, given);
  begin_ += given;
  // Once the source ended inside the peeked bytes there is nothing more.
  if (given == n || rest_ended_) return given;
  return given + rest_.read(destination + given, n - given);
}

std::optional<std::uint64_t> DiffDecoder::Prefixed::bytes_left() const {
  const std::optional<std::uint64_t> rest = rest_ended_ ? std::optional<std::uint64_t>(0) : rest_.bytes_left();
  if (!rest) return std::nullopt;
  return *rest + (end_ - begin_);
}

}  // namespace morvel_core::detail

namespace morvel_core {

HeaderRead read_diff_header(ByteSource& source, HeaderField through) {
  return detail::guarded([&] {
    HeaderRead read;
    std::optional<detail::Form2Header> form2;
    detail::read_header_fields(source, read, form2, through);
    return read;
  });
}

std::optional<std::uint16_t> probe_diff_day(ByteSource& source) {
  const HeaderRead read = read_diff_header(source, HeaderField::day);
  if (!read.has(HeaderField::day)) return std::nullopt;
  return read.header.day;
}

}  // namespace morvel_core
