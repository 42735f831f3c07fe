#pragma once
// A diff of any form as the applier, the chain and the day probe read it:
// plain, compressed into one zstd frame, or of the second form. The decoder
// tells the forms apart by the first bytes, reads the header once, in steps
// where the caller wants them (a chain step reads as far as the day before it
// creates its temporary file), and then hands out a plain diff's records and
// trailer, or the bytes behind a second-form header for its own decoder.
//
// A diff whose first four bytes are a zstd frame's magic number, or a
// skippable frame's other than the second form's, is taken as compressed
// (the latter to be refused as damaged); any other is read as it lies. A
// frame holds a plain diff: one whose content begins with a magic number
// (the second form, another frame) is damaged. A
// second-form diff shows its check text as the header's free text, as a
// plain diff with a check text would.
//
// Records are read for as long as more than the four bytes of a trailer are
// left; a record's fields and bytes are read wherever they lie, into the last
// four bytes too: such a diff then has no whole trailer left and fails. A
// field that the diff cannot deliver in full counts as missing, and the
// decoder remembers that a read came up short, so that a damaged diff never
// passes as whole. One decoder serves one thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "form2/form2_header.h"
#include "io/zstd_source.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/stream.h"
#include "plain/diff_record.h"
#include "plain/record_reader.h"

namespace morvel_core::detail {

class DiffDecoder final : public RecordReader {
 public:
  // Reads source from its start: nothing may have been read from it yet.
  // Where source offers random access too (FileSource, MemorySource) the
  // first bytes are peeked at with read_at, and a plain diff's stream is
  // source itself, so that the sinks' fast paths for it stay open; else they
  // are read and given back first. max_content_size bounds the declared size
  // of a compressed diff (see ZstdSource, whose errors the constructor
  // throws).
  explicit DiffDecoder(ByteSource& source, std::uint64_t max_content_size = std::numeric_limits<std::uint64_t>::max());
  // Goes on where an earlier reading of the same diff, not a compressed
  // one, ended its header: after_header stands right behind it, and header
  // and form2 are what was read then. The header is not read again.
  DiffDecoder(ByteSource& after_header, const HeaderRead& header, const std::optional<Form2Header>& form2);
  DiffDecoder(const DiffDecoder&) = delete;
  DiffDecoder& operator=(const DiffDecoder&) = delete;
  ~DiffDecoder() override;

  bool compressed() const { return zstd_.has_value(); }
  // The diff's content from its start (what the frame holds, where it came
  // compressed), for a caller that reads it whole itself and uses none of
  // the calls below.
  ByteSource& content() { return *content_; }

  // Reads the header's fields after those read so far, up to and including
  // `through`; stops at the first field the diff cannot deliver in full.
  // Throws Error(damaged_diff) for a second-form header that fails its check.
  const HeaderRead& read_header(HeaderField through = HeaderField::block_size);
  const HeaderRead& header() const { return header_; }
  // A diff of the second form: its header, once read.
  const Form2Header* form2() const { return form2_ ? &*form2_ : nullptr; }

  // The records of a plain diff (RecordReader); the whole header must have
  // been read.
  bool at_trailer() override;
  RecordStatus read_record(DiffRecord& record) override;
  std::uint32_t read_bytes(std::uint8_t* destination, std::uint32_t n) override;
  std::uint64_t move_to(ByteSink& sink, std::uint64_t n, bool copy_allowed) override;
  std::optional<std::uint32_t> read_trailer() override;
  bool came_up_short() const override { return short_; }

  // The bytes behind a second-form header, for its decoder.
  ByteSource& body();

 private:
  // The bytes read to look at, then the rest of the source.
  class Prefixed final : public ByteSource {
   public:
    // rest_ended: the source ended within the bytes read to look at.
    Prefixed(ByteSource& rest, const std::uint8_t* bytes, std::size_t n, bool rest_ended);
    std::size_t read(std::uint8_t* destination, std::size_t n) override;
    std::optional<std::uint64_t> bytes_left() const override;

   private:
    ByteSource& rest_;
    std::array<std::uint8_t, 4> bytes_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool rest_ended_ = false;
  };
  class Buffered;

  // The buffered stream behind the header, made once the header is read:
  // the day probe reads no further than its day.
  Buffered& records();
  std::uint32_t read_exact_count(std::uint8_t* destination, std::uint32_t n);
  void read_form2_header();

  std::optional<Prefixed> prefixed_;
  std::optional<ZstdSource> zstd_;
  ByteSource* content_ = nullptr;
  HeaderRead header_;
  std::optional<Form2Header> form2_;
  std::unique_ptr<Buffered> buffered_;
  bool short_ = false;
};

}  // namespace morvel_core::detail
