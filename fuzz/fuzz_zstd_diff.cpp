// Compressed diffs: arbitrary bytes read as one zstd frame by ZstdSource,
// held to libzstd's own decoders and to a model of the frame header written
// from the format; and arbitrary data through ZstdSink and back.
//
// Input: the first byte picks the mode.
//   even  the rest is the compressed diff; bit 1: read through DiffDecoder
//         from a stream without random access, bit 2: a bound of 4096 bytes
//         on the declared size
//   odd   round trip: a byte for the level (1 to 19), a byte of flags (bit 0:
//         one worker thread, bit 1: size pledged, bits 2 to 7: the data
//         repeated 1 to 64 times), then the data
//
// Checked: only Error(damaged_diff) is ever thrown; never more than the
// declared size; whatever is accepted is exactly one frame that libzstd
// decodes to the same bytes, its window within the cap; every single frame
// that libzstd's streaming decoder takes is accepted unless its window or
// declared size is too large; round trips give back the data.
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codec/diff_decoder.h"
#include "fuzz_check.h"
#include "io/zstd_frame.h"
#include "io/zstd_sink.h"
#include "io/zstd_source.h"
#include "morvel_core/error.h"
#include "morvel_core/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reading stops here: a few bytes of frame can stand for gigabytes.
constexpr std::size_t kReadLimit = std::size_t{8} << 20;
constexpr std::uint64_t kSmallBound = 4096;

class StreamOnly final : public morvel_core::ByteSource {
 public:
  explicit StreamOnly(const Bytes& bytes) : inner_(bytes) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override { return inner_.read(destination, n); }

 private:
  morvel_core::MemorySource inner_;
};

struct Outcome {
  bool accepted = false;
  bool cut = false;  // reading stopped at kReadLimit
  Bytes content;
};

// Reads like the applier: in pieces, never past bytes_left() where known.
Outcome read_all(morvel_core::ByteSource& source) {
  Outcome outcome;
  const std::optional<std::uint64_t> declared = source.bytes_left();
  std::uint8_t piece[65536];
  for (;;) {
    const std::optional<std::uint64_t> left = source.bytes_left();
    if (declared) FUZZ_CHECK(left && outcome.content.size() + *left == *declared);
    if (left && *left == 0) break;
    if (outcome.content.size() >= kReadLimit) {
      outcome.cut = true;
      return outcome;
    }
    const std::size_t want =
        left ? static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, *left)) : sizeof piece;
    const std::size_t got = source.read(piece, want);
    FUZZ_CHECK(got <= want);
    outcome.content.insert(outcome.content.end(), piece, piece + got);
    if (got < want) {
      FUZZ_CHECK(!left);  // a declared size is delivered in full or refused
      break;
    }
  }
  outcome.accepted = true;
  return outcome;
}

// The window a frame asks for, from its header as the format describes it;
// nothing where the header is not whole.
std::optional<std::uint64_t> model_window(const Bytes& frame) {
  if (frame.size() < 5) return std::nullopt;
  const std::uint8_t descriptor = frame[4];
  const bool single_segment = (descriptor & 0x20) != 0;
  const std::size_t dictionary_bytes[] = {0, 1, 2, 4};
  const std::size_t size_bytes[] = {static_cast<std::size_t>(single_segment ? 1 : 0), 2, 4, 8};
  const std::size_t size_at = 5 + (single_segment ? 0 : 1) + dictionary_bytes[descriptor & 3];
  const std::size_t size_length = size_bytes[descriptor >> 6];
  if (frame.size() < size_at + size_length) return std::nullopt;
  if (!single_segment) {
    const int log = 10 + (frame[5] >> 3);
    return (std::uint64_t{1} << log) + (std::uint64_t{1} << log) / 8 * (frame[5] & 7);
  }
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < size_length; ++i) size |= std::uint64_t{frame[size_at + i]} << (8 * i);
  return size_length == 2 ? size + 256 : size;
}

// libzstd's streaming decoder on a frame that starts with the magic number
// and is one frame long: what it decodes, or nothing where it refuses the
// frame. Its output is kept below the declared size, which keeps it from
// decoding the frame in one pass as the one-shot decoder would.
std::optional<Bytes> streaming_decode(const Bytes& frame, unsigned long long declared) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  static std::uint8_t piece[65536];
  const std::size_t room =
      declared > 0 && declared <= sizeof piece ? static_cast<std::size_t>(declared - 1) : sizeof piece;
  ZSTD_inBuffer input{frame.data(), frame.size(), 0};
  Bytes decoded;
  for (;;) {
    ZSTD_outBuffer output{piece, room, 0};
    const std::size_t result = ZSTD_decompressStream(context.get(), &output, &input);
    decoded.insert(decoded.end(), piece, piece + output.pos);
    if (ZSTD_isError(result) || decoded.size() > kReadLimit) return std::nullopt;
    if (result == 0) {
      // The declared size is the size: libzstd 1.5.4 lets a frame that ends
      // in an empty block fall short of it.
      const bool whole = declared == ZSTD_CONTENTSIZE_UNKNOWN || decoded.size() == declared;
      return input.pos == input.size && whole ? std::optional<Bytes>(std::move(decoded)) : std::nullopt;
    }
    if (input.pos == input.size && output.pos < output.size) return std::nullopt;  // cut short
  }
}

// The same by the one-shot decoder.
std::optional<Bytes> one_shot_decode(const Bytes& frame) {
  static Bytes decoded(kReadLimit);
  const std::size_t size = ZSTD_decompress(decoded.data(), decoded.size(), frame.data(), frame.size());
  if (ZSTD_isError(size)) return std::nullopt;
  return Bytes(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(size));
}

void check_frame(const Bytes& frame, bool stream_only, bool small_bound) {
  const std::uint64_t bound = small_bound ? kSmallBound : ~std::uint64_t{0};
  Outcome outcome;
  try {
    if (stream_only) {
      StreamOnly stream(frame);
      morvel_core::detail::DiffDecoder input(stream, bound);
      if (!input.compressed()) return;  // a plain diff: other targets' work
      outcome = read_all(input.content());
    } else {
      morvel_core::MemorySource memory(frame);
      morvel_core::detail::ZstdSource source(memory, bound);
      outcome = read_all(source);
    }
  } catch (const morvel_core::Error& error) {
    FUZZ_CHECK(error.code() == morvel_core::Errc::damaged_diff && error.role() == morvel_core::FileRole::diff);
  }
  if (outcome.cut) return;

  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  const std::optional<std::uint64_t> window = model_window(frame);
  const bool one_frame = morvel_core::detail::starts_zstd_frame(frame.data(), frame.size()) &&
                         ZSTD_findFrameCompressedSize(frame.data(), frame.size()) == frame.size();
  const bool within_bounds = window && *window <= std::uint64_t{1} << morvel_core::detail::kZstdWindowLogMax &&
                             (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared <= bound);
  if (outcome.accepted) {
    // libzstd decodes the same bytes, streaming or, where a small frame
    // lies in the buffer whole, in one pass; the two differ at the edges
    // (the streaming one takes an empty compressed block).
    FUZZ_CHECK(one_frame && within_bounds);
    FUZZ_CHECK(streaming_decode(frame, declared) == outcome.content || one_shot_decode(frame) == outcome.content);
  } else if (one_frame && within_bounds) {
    // Refused, its window and size within bounds: libzstd refuses it too.
    FUZZ_CHECK(!streaming_decode(frame, declared));
  }
}

void check_round_trip(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const int level = 1 + data[0] % 19;
  const std::uint8_t flags = data[1];
  const std::size_t repeats = 1 + (flags >> 2);
  Bytes content;
  for (std::size_t i = 0; i < repeats; ++i) content.insert(content.end(), data + 2, data + size);

  morvel_core::VectorSink inner;
  {
    morvel_core::detail::ZstdSink sink(
        inner, {level, (flags & 1) != 0 ? 1u : 0u,
                (flags & 2) != 0 ? std::optional<std::uint64_t>(content.size()) : std::nullopt});
    // In pieces as uneven as the data: small ones, and whole repeats.
    std::size_t at = 0;
    for (std::size_t i = 0; at < content.size(); ++i) {
      const std::size_t n = std::min<std::size_t>(content.size() - at, i % 3 == 2 ? size - 2 : 1 + content[at] % 61);
      sink.write(content.data() + at, n);
      at += n;
    }
    sink.finish();
    FUZZ_CHECK(sink.compressed_size() == inner.bytes().size());
  }
  const Bytes& frame = inner.bytes();
  FUZZ_CHECK(morvel_core::detail::starts_zstd_frame(frame.data(), frame.size()));
  FUZZ_CHECK(model_window(frame).value_or(~std::uint64_t{0}) <= std::uint64_t{1}
                                                                    << morvel_core::detail::kZstdWindowLogMax);
  StreamOnly stream(frame);
  morvel_core::detail::DiffDecoder input(stream);
  FUZZ_CHECK(input.compressed());
  const Outcome outcome = read_all(input.content());
  FUZZ_CHECK(outcome.accepted && outcome.content == content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  if ((mode & 1) == 0) {
    check_frame(Bytes(data + 1, data + size), (mode & 2) != 0, (mode & 4) != 0);
  } else {
    check_round_trip(data + 1, size - 1);
  }
  return 0;
}
