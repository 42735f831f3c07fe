// The second form's decoder held to a model: the body of a second-form diff
// is built from fuzzer bytes (its chunks' sections compressed by libzstd,
// their sizes stated right or wrong), a model written from docs/format.md
// decides what the body rebuilds from the old file or that it is faulty,
// and apply_diff must agree: the same bytes, or Error(damaged_diff) and
// nothing else. Without a model, the fuzzer's bytes as the whole body. And
// the creator: any new file made from the old one round-trips.
//
// Input: byte 0 picks the mode (bit 1: round trip, see round_trip(), at
// the highest level where bit 2 is set too; else bit 0: raw body), bytes 1-2 the old file's length (at most 2048 bytes,
// taken from the input after it). Then, per chunk: three bytes with the lengths of its instructions, added and extra
// bytes, a byte of faults (bit 0: one section states a size one too large,
// bit 1: a section that is not empty is stored without compression, bit 2:
// the chunk mark is wrong, bit 3: a chunk of mark 02 whose reference, two
// more bytes each of offset and length, the extra bytes' frame is
// compressed against where the old file has it), and the sections' bytes.
#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "form2/form2_header.h"
#include "fuzz_check.h"
#include "morvel_core/apply.h"
#include "morvel_core/create.h"
#include "morvel_core/error.h"
#include "morvel_core/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Reader {
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  std::uint8_t byte() { return p < end ? *p++ : 0; }
  Bytes take(std::size_t n) {
    n = std::min(n, left());
    Bytes bytes(p, p + n);
    p += n;
    return bytes;
  }
};

void put_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// A varint as the format describes it: 7 bits a byte, low bits first, at
// most ten bytes, in its shortest form.
std::optional<std::uint64_t> model_varint(const Bytes& bytes, std::size_t& at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[at++];
    if (i == 9 && b > 1) return std::nullopt;
    v |= std::uint64_t{b & 0x7Fu} << (7 * i);
    if ((b & 0x80) == 0) {
      if (b == 0 && i > 0) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

struct Model {
  explicit Model(const Bytes& old) : old_file(old) {}

  const Bytes& old_file;
  Bytes result;
  std::uint64_t cursor = 0;
  bool valid = true;

  // One chunk's decoded sections, as they were stated.
  void chunk(const Bytes& control, const Bytes& added, const Bytes& extra) {
    if (control.empty()) valid = false;
    std::size_t at = 0, used_added = 0, used_extra = 0;
    while (valid && at < control.size()) {
      std::uint64_t f[4];
      for (auto& field : f) {
        const std::optional<std::uint64_t> v = model_varint(control, at);
        if (!v) {
          valid = false;
          return;
        }
        field = *v;
      }
      const std::uint64_t copy = f[0], add = f[1], more = f[2];
      const std::int64_t seek = static_cast<std::int64_t>(f[3] >> 1) ^ -static_cast<std::int64_t>(f[3] & 1);
      if (add > added.size() - used_added || more > extra.size() - used_extra || copy > old_file.size() - cursor ||
          add > old_file.size() - cursor - copy) {
        valid = false;
        return;
      }
      for (std::uint64_t i = 0; i < copy; ++i) result.push_back(old_file[cursor++]);
      for (std::uint64_t i = 0; i < add; ++i) {
        result.push_back(static_cast<std::uint8_t>(old_file[cursor++] + added[used_added++]));
      }
      result.insert(result.end(), extra.begin() + static_cast<std::ptrdiff_t>(used_extra),
                    extra.begin() + static_cast<std::ptrdiff_t>(used_extra + more));
      used_extra += more;
      const std::int64_t moved = static_cast<std::int64_t>(cursor) + seek;
      if (seek < -static_cast<std::int64_t>(cursor) || seek > static_cast<std::int64_t>(old_file.size() - cursor)) {
        valid = false;
        return;
      }
      cursor = static_cast<std::uint64_t>(moved);
    }
    if (used_added != added.size() || used_extra != extra.size()) valid = false;
  }
};

// The section as a zstd frame, compressed as if prefix came right before it.
Bytes frame_of(const Bytes& section, const Bytes& prefix = {}) {
  Bytes frame(ZSTD_compressBound(section.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
  if (!prefix.empty()) ZSTD_CCtx_refPrefix(context, prefix.data(), prefix.size());
  frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), section.data(), section.size()));
  ZSTD_freeCCtx(context);
  return frame;
}

// The creator on arbitrary files: the old file, then the new one made of
// pieces of the old (a byte of length, two of offset) and new bytes (a
// byte of length, the bytes), so that copies, moves and changes all occur.
void round_trip(const Bytes& old_file, Reader& in, int level) {
  Bytes new_file;
  while (in.left() > 0 && new_file.size() < (1u << 16)) {
    const std::uint8_t op = in.byte();
    const std::size_t length = in.byte() + (op & 0x80 ? 256u * in.byte() : 0u);
    if ((op & 1) && !old_file.empty()) {
      const std::size_t from = (in.byte() | (in.byte() << 8)) % old_file.size();
      const std::size_t n = std::min(length, old_file.size() - from);
      new_file.insert(new_file.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
                      old_file.begin() + static_cast<std::ptrdiff_t>(from + n));
      if (op & 2 && n > 0) new_file[new_file.size() - n / 2 - 1] ^= op;  // one byte changed
    } else {
      const Bytes fresh = in.take(length);
      new_file.insert(new_file.end(), fresh.begin(), fresh.end());
    }
  }
  morvel_core::MemorySource old_source(old_file), new_source(new_file);
  morvel_core::VectorSink diff;
  morvel_core::CreateOptions options;
  options.form = morvel_core::DiffForm::second;
  options.compression_level = level;
  morvel_core::create_diff(old_source, new_source, diff, options);
  morvel_core::MemorySource old_again(old_file), diff_source(diff.bytes());
  morvel_core::VectorSink rebuilt;
  morvel_core::apply_diff(old_again, diff_source, rebuilt);
  FUZZ_CHECK(rebuilt.bytes() == new_file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, data + size};
  const std::uint8_t mode = in.byte();
  const std::size_t old_length = (in.byte() | (in.byte() << 8)) % 2049;
  const Bytes old_file = in.take(old_length);
  if (mode & 2) {
    round_trip(old_file, in, mode & 4 ? 19 : 1);
    return 0;
  }

  Bytes body;
  Model model(old_file);
  if (mode & 1) {
    body = in.take(in.left());
    model.valid = false;  // no model: any verdict but a crash
  } else {
    for (int chunks = 0; in.left() >= 4 && chunks < 8; ++chunks) {
      const std::size_t lengths[3] = {in.byte(), in.byte(), in.byte()};
      const std::uint8_t faults = in.byte();
      Bytes sections[3];
      for (int i = 0; i < 3; ++i) sections[i] = in.take(lengths[i]);
      std::uint64_t stated[3] = {sections[0].size(), sections[1].size(), sections[2].size()};
      Bytes frames[3];
      bool faulty = (faults & 5) != 0;
      const bool referenced = (faults & 8) != 0;
      std::uint64_t reference[2] = {};
      Bytes prefix;
      if (referenced) {
        reference[0] = in.byte() | (in.byte() << 8);
        reference[1] = in.byte() | (in.byte() << 8);
        // A reference names 1 to 4 MiB of the old file, for extra bytes.
        if (reference[1] == 0 || reference[0] + reference[1] > old_file.size() || sections[2].empty()) {
          faulty = true;
        } else {
          prefix.assign(old_file.begin() + static_cast<std::ptrdiff_t>(reference[0]),
                        old_file.begin() + static_cast<std::ptrdiff_t>(reference[0] + reference[1]));
        }
      }
      for (int i = 0; i < 3; ++i) {
        if (sections[i].empty()) continue;
        frames[i] = frame_of(sections[i], i == 2 ? prefix : Bytes{});
        // Stored as it is, behind a byte no frame begins with.
        if ((faults & 2) && i == faults % 3) {
          faulty = true;
          frames[i] = {0};
          frames[i].insert(frames[i].end(), sections[i].begin(), sections[i].end());
        }
      }
      if (faults & 1) ++stated[(faults >> 4) % 3];
      body.push_back((faults & 4) ? 3 : referenced ? 2 : 1);
      for (const std::uint64_t n : stated) put_varint(body, n);
      for (const Bytes& frame : frames) put_varint(body, frame.size());
      if (referenced) {
        for (const std::uint64_t n : reference) put_varint(body, n);
      }
      for (const Bytes& frame : frames) body.insert(body.end(), frame.begin(), frame.end());
      if (faulty) model.valid = false;
      if (model.valid) model.chunk(sections[0], sections[1], sections[2]);
    }
    body.push_back(0);
  }

  morvel_core::detail::Form2Header header;
  header.day = 1;
  header.old_size = old_file.size();
  const Bytes& stated_result = model.valid ? model.result : old_file;
  const XXH128_hash_t hash = XXH3_128bits(stated_result.data(), stated_result.size());
  header.check = morvel_core::CheckText{{hash.high64, hash.low64}, {hash.high64, hash.low64}, stated_result.size()};
  Bytes diff = morvel_core::detail::encode_form2_header(header);
  diff.insert(diff.end(), body.begin(), body.end());

  morvel_core::MemorySource old_source(old_file), diff_source(diff);
  morvel_core::VectorSink rebuilt;
  try {
    const morvel_core::ApplyResult result = morvel_core::apply_diff(old_source, diff_source, rebuilt);
    // Accepted: the model must have rebuilt the same, or (without a model)
    // the hash of the stated result matched.
    FUZZ_CHECK(result.size == rebuilt.bytes().size());
    if (!(mode & 1)) FUZZ_CHECK(model.valid && rebuilt.bytes() == model.result);
  } catch (const morvel_core::Error& error) {
    FUZZ_CHECK(!model.valid);
    FUZZ_CHECK(error.code() == morvel_core::Errc::damaged_diff ||
               ((mode & 1) && error.code() == morvel_core::Errc::check_failed));
    // Never more than the header allows.
    FUZZ_CHECK(rebuilt.bytes().size() <= stated_result.size());
  }
  return 0;
}
