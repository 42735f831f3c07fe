#pragma once
// A diff read once more: a first pass that writes nothing (does the result
// fit?) and a chain step's application both read a diff whose header was
// read before. The header is never taken on trust from the second reading:
// behind a header already read the reading goes on without it, and where it
// must be read again (a compressed diff, decompressed from its start) it
// has to be the one read before.
#include <functional>
#include <memory>
#include <optional>

#include "codec/diff_decoder.h"
#include "morvel_core/stream.h"

namespace morvel_core::detail {

class DiffReading {
 public:
  // Goes on behind a header read before, from after_header, which stands
  // right behind it. Not for a compressed diff.
  DiffReading(std::unique_ptr<ByteSource> after_header, const HeaderRead& header,
              const std::optional<Form2Header>& form2);
  // Reads from_start from its start; throws Error(damaged_diff) unless it
  // has the header read before (as far as that went, of the same form), and
  // what the decoder throws.
  DiffReading(std::unique_ptr<ByteSource> from_start, const HeaderRead& before, bool compressed, bool second_form);

  DiffDecoder& decoder() { return *decoder_; }
  // Keeps what source reads through for as long as the reading.
  void keep(std::unique_ptr<RandomAccessSource> under) { under_ = std::move(under); }

 private:
  std::unique_ptr<RandomAccessSource> under_;
  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<DiffDecoder> decoder_;
};

// Another reading of a diff, made when a first pass needs one; empty where
// the diff can be read but once (a stream).
using ReadAgain = std::function<std::unique_ptr<DiffReading>()>;

// The bytes of source from offset on, as a stream read at offsets: source
// itself is never moved.
class ReadAtStream final : public ByteSource {
 public:
  ReadAtStream(RandomAccessSource& source, std::uint64_t offset) : source_(source), offset_(offset) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override;
  std::optional<std::uint64_t> bytes_left() const override;

 private:
  RandomAccessSource& source_;
  std::uint64_t offset_;
};

}  // namespace morvel_core::detail
