// The creator's core on arbitrary pairs of files: runs with two different hash
// bases must write the very same diff, and that diff,
// decoded without the format library, must rebuild the new file exactly, carry
// its file CRC and name only whole blocks of the old file.
//
// Input (all little-endian):
//   byte 0      block size: 4 * (1 + byte % 64), at most the old size; from
//               192 on, the old size rounded down to 4, less 4 * (byte - 192)
//   byte 1      bit 0: the new file is an edit script over the old one;
//               bit 1: a small first hash base;
//               with bits 5-7 all set (long files are slow, so rare):
//               bit 2: a long old file, the given one repeated past 256 KiB;
//               bit 3: a long new file, the given one behind a filler of
//               nearly 256 KiB (the old file repeated; unless bit 4, with a
//               stretch of random bytes in every 16 KiB)
//   bytes 2-9   seed for the day, the hash bases and the long files' lengths
//   bytes 10-11 old size (the rest of the input bounds it)
//   then        the old file, then the new file or its edit script
//
// The long files reach well past the pieces the creator reads the old file
// in and the buffer it keeps the new file in (128 KiB and 64 KiB plus two
// blocks at present), so that matches and runs meet those seams, several
// times and in different states.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "morvel_core/create.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/stream.h"
#include "plain/diff_record.h"
#include "plain/diff_writer.h"
#include "plain/match_scan.h"
#include "plain/old_blocks.h"
#include "plain/old_index.h"
#include "plain/rolling_hash.h"
#include "plain/window_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvel_core::fuzz::le16;
using morvel_core::fuzz::le32;

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxOld = 4096;
constexpr std::size_t kMaxNew = 8192;
constexpr std::size_t kLong = 256 * 1024;

// The given old file repeated to a little over kLong bytes, one byte of each
// repetition changed (in a different place each time) so that not every block
// has twins. Changing every byte alike would keep many block CRCs equal, which
// the index handles slowly (see the notes in fuzz/README.md) and which the
// short files cover anyway.
Bytes long_old_file(const Bytes& old_file, std::uint64_t seed) {
  const std::size_t n = old_file.size();
  Bytes out(kLong + seed % 8192);
  for (std::size_t at = 0, repetition = 0; at < out.size(); at += n, ++repetition) {
    const std::size_t length = std::min(n, out.size() - at);
    std::memcpy(out.data() + at, old_file.data(), length);
    if (repetition % n < length) out[at + repetition % n] ^= static_cast<std::uint8_t>(1 + repetition);
  }
  return out;
}

// Bytes ahead of the new file: the old file repeated, which the scan passes
// a block at a time, and unless repeat_only a stretch of random bytes at the
// end of every 16 KiB, where the scan rolls byte by byte; so that refills of
// its buffer happen both inside a run and while rolling.
Bytes filler(const Bytes& old_file, std::uint64_t seed, bool repeat_only) {
  constexpr std::size_t kPeriod = 16 * 1024;
  Bytes out(kLong - (seed >> 16) % 1024);
  const std::size_t random_from = repeat_only ? kPeriod : kPeriod - (seed >> 26) % 4096;
  std::uint64_t x = seed | 1;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % kPeriod < random_from) {
      out[i] = old_file[i % old_file.size()];
    } else {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out[i] = static_cast<std::uint8_t>(x >> 32);
    }
  }
  return out;
}

// Builds a new file from pieces of the old one, so that long matches, moved
// blocks, repeats and zero runs are common rather than a lucky mutation.
// Each step starts with a byte k:
//   k % 4 == 0  copy (next byte + 1) bytes from old offset (next 2 bytes)
//   k % 4 == 1  copy (next byte % 8 + 1) whole blocks from block (next 2 bytes)
//   k % 4 == 2  (k / 4 % 16 + 1) literal bytes that follow
//   k % 4 == 3  (next byte + 1) bytes of value k / 4
Bytes run_edit_script(const Bytes& old_file, std::uint32_t block_size, const std::uint8_t* p, std::size_t n) {
  Bytes out;
  const std::size_t blocks = old_file.size() / block_size;
  std::size_t i = 0;
  auto have = [&](std::size_t k) { return n - i >= k; };
  while (i < n && out.size() < kMaxNew) {
    const std::uint8_t k = p[i++];
    switch (k % 4) {
      case 0: {
        if (!have(3)) return out;
        const std::size_t from = le16(p + i) % old_file.size();
        const std::size_t len = std::min<std::size_t>(p[i + 2] + 1u, old_file.size() - from);
        i += 3;
        out.insert(out.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
                   old_file.begin() + static_cast<std::ptrdiff_t>(from + len));
        break;
      }
      case 1: {
        if (!have(3)) return out;
        const std::size_t first = le16(p + i) % blocks;
        const std::size_t count = std::min<std::size_t>(p[i + 2] % 8 + 1u, blocks - first);
        i += 3;
        out.insert(out.end(), old_file.begin() + static_cast<std::ptrdiff_t>(first * block_size),
                   old_file.begin() + static_cast<std::ptrdiff_t>((first + count) * block_size));
        break;
      }
      case 2: {
        const std::size_t len = std::min<std::size_t>(k / 4 % 16 + 1u, n - i);
        out.insert(out.end(), p + i, p + i + len);
        i += len;
        break;
      }
      default: {
        if (!have(1)) return out;
        out.insert(out.end(), p[i++] + 1u, static_cast<std::uint8_t>(k / 4));
        break;
      }
    }
  }
  if (out.size() > kMaxNew) out.resize(kMaxNew);
  return out;
}

Bytes make(const Bytes& old_file, const Bytes& new_file, const morvel_core::BlockGeometry& geometry, std::uint16_t day,
           std::uint64_t hash_base) {
  morvel_core::MemorySource old_sequence(old_file), old_blocks(old_file), new_sequence(new_file), new_bytes(new_file);
  morvel_core::VectorSink sink;
  morvel_core::DiffHeader header{"", day, static_cast<std::uint32_t>(old_file.size()), geometry.block_size};
  // The creator's steps for a settled geometry: index, header, scan, trailer.
  const morvel_core::detail::RollingHash hash(geometry.block_size, hash_base);
  morvel_core::detail::OldBlocks blocks(old_blocks, geometry.block_size, geometry.block_count);
  const morvel_core::detail::OldIndex index(old_sequence, blocks, hash, geometry.block_size, geometry.block_count);
  morvel_core::detail::DiffWriter writer(sink);
  writer.write_header(header);
  const auto new_size = static_cast<std::int64_t>(geometry.new_size);
  morvel_core::detail::WindowReader reader(new_sequence, new_size, geometry.block_size);
  morvel_core::detail::MatchScan(index, blocks, hash, reader, new_bytes, writer, geometry.block_size, new_size).run();
  writer.write_trailer(reader.finish_file_crc());
  return sink.bytes();
}

// Decodes the diff with the README's layout and rebuilds the new file; every
// record must be whole, in the encoders' smallest form, and copy only whole
// blocks of the old file.
void check_diff(const Bytes& diff, const Bytes& old_file, const Bytes& new_file,
                const morvel_core::BlockGeometry& geometry, std::uint16_t day) {
  FUZZ_CHECK(diff.size() >= 13);
  FUZZ_CHECK(diff[0] == 0);
  FUZZ_CHECK(le16(&diff[1]) == day);
  FUZZ_CHECK(le32(&diff[3]) == old_file.size());
  FUZZ_CHECK(le16(&diff[7]) == geometry.block_size);
  const std::size_t end = diff.size() - 4;
  const std::uint32_t block_size = geometry.block_size;

  Bytes rebuilt;
  rebuilt.reserve(new_file.size());
  std::size_t pos = 9;
  while (pos < end) {
    const std::uint8_t opcode = diff[pos];
    const std::optional<std::size_t> width = morvel_core::fuzz::model_field_width(opcode);
    FUZZ_CHECK(width.has_value());
    FUZZ_CHECK(end - pos >= 1 + *width);
    const morvel_core::fuzz::ModelRecord r = morvel_core::fuzz::model_decode(opcode, &diff[pos + 1]);
    FUZZ_CHECK(r.count >= 1);
    const morvel_core::detail::RecordHead head =
        r.copy ? morvel_core::detail::encode_copy_head(static_cast<std::uint16_t>(r.count), r.start)
               : morvel_core::detail::encode_literal_head(r.count);
    FUZZ_CHECK(head.size == 1 + *width && std::memcmp(head.bytes.data(), &diff[pos], head.size) == 0);
    pos += 1 + *width;
    if (r.copy) {
      FUZZ_CHECK(std::uint32_t{r.start} + r.count <= geometry.block_count);
      const std::size_t from = std::size_t{r.start} * block_size;
      rebuilt.insert(rebuilt.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
                     old_file.begin() + static_cast<std::ptrdiff_t>(from + std::size_t{r.count} * block_size));
    } else {
      FUZZ_CHECK(end - pos >= r.count);
      rebuilt.insert(rebuilt.end(), diff.begin() + static_cast<std::ptrdiff_t>(pos),
                     diff.begin() + static_cast<std::ptrdiff_t>(pos + r.count));
      pos += r.count;
    }
    FUZZ_CHECK(rebuilt.size() <= new_file.size());
  }
  FUZZ_CHECK(pos == end);
  FUZZ_CHECK(rebuilt == new_file);
  FUZZ_CHECK(le32(&diff[end]) == morvel_core::fuzz::model_file_crc(new_file.data(), new_file.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeaderBytes) return 0;
  std::uint32_t block_size = 4 * (1u + data[0] % 64);
  const bool edit_script = data[1] & 1;
  std::uint64_t seed;
  std::memcpy(&seed, data + 2, 8);
  const std::size_t rest = size - kHeaderBytes;
  const std::size_t old_size = std::min<std::size_t>({le16(data + 10), rest, kMaxOld});
  if (old_size < 8) return 0;
  const Bytes given_old(data + kHeaderBytes, data + kHeaderBytes + old_size);
  const bool long_files = (data[1] & 0xE0) == 0xE0;
  const Bytes old_file = long_files && (data[1] & 4) ? long_old_file(given_old, seed) : given_old;
  // As the geometry does it: a file shorter than a block is one block of its
  // size rounded down to 4, and no file has more than 65535 blocks.
  const auto whole = static_cast<std::uint32_t>(std::min<std::size_t>(old_file.size() & ~std::size_t{3}, 65532));
  // From byte 192 on, blocks near the old file's size: one or two of them.
  if (data[0] >= 192) {
    const std::uint32_t less = 4 * (data[0] - 192u);
    block_size = less + 4 <= whole ? whole - less : 4;
  }
  block_size = std::min(block_size, whole);
  if (old_file.size() > std::size_t{block_size} * 65535) {
    block_size = static_cast<std::uint32_t>((old_file.size() / 65535) & ~std::size_t{3}) + 4;
  }

  const std::uint8_t* tail = data + kHeaderBytes + old_size;
  const std::size_t tail_size = rest - old_size;
  Bytes new_file = edit_script ? run_edit_script(old_file, block_size, tail, tail_size)
                               : Bytes(tail, tail + std::min(tail_size, kMaxNew));
  if (long_files && (data[1] & 8)) {
    Bytes front = filler(old_file, seed, data[1] & 16);
    front.insert(front.end(), new_file.begin(), new_file.end());
    new_file = std::move(front);
  }
  if (new_file.size() < 8) return 0;

  morvel_core::BlockGeometry geometry;
  geometry.old_size = static_cast<std::int64_t>(old_file.size());
  geometry.new_size = static_cast<std::int64_t>(new_file.size());
  geometry.block_size = static_cast<std::uint16_t>(block_size);
  geometry.block_count = static_cast<std::uint16_t>(old_file.size() / block_size);

  // Any base from 2 to kPrime - 2 will do; small ones make equal hashes of
  // unequal blocks common, which must change nothing.
  constexpr std::uint64_t kBases = morvel_core::detail::RollingHash::kPrime - 3;
  const std::uint64_t first_base = 2 + ((data[1] & 2) ? seed % 256 : seed % kBases);
  std::uint64_t second_base = 2 + (seed * 0x9E3779B97F4A7C15ull + 12345) % kBases;
  if (second_base == first_base) second_base = first_base == 2 ? 3 : 2;
  const auto day = static_cast<std::uint16_t>(1 + (seed >> 40) % 366);

  const Bytes diff = make(old_file, new_file, geometry, day, first_base);
  FUZZ_CHECK(make(old_file, new_file, geometry, day, second_base) == diff);
  check_diff(diff, old_file, new_file, geometry, day);
  return 0;
}
