// Arbitrary bytes as a diff file, applied by the applier's own code to real
// files on a tmpfs, applied in memory through the library (with the diff's
// length known and unknown), and read field by field with the diff
// decoder. All are held to a model of the diff layout written from the
// README alone: the same exit code, byte for byte the same rebuilt file,
// nothing longer than the records can really deliver, and a result only when
// its file CRC is the trailer's and a check text in the header, if there is
// one, tells the truth about its size and hash.
//
// Input: the first byte picks the old file, the rest is the diff.
//   0  the 16-byte old file of the README's worked example
//   1  a 2-byte length n (little-endian), n bytes of old file, then the diff
//   2  an old file of exactly the size the diff's header names (up to 256
//      KiB, patterned), so that nearly every input gets past the size check
//      and copies cross the applier's 64000-byte pieces
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/run_failure.h"
#include "codec/diff_decoder.h"
#include "fuzz_check.h"
#include "io/zstd_frame.h"
#include "io/zstd_sink.h"
#include "morvel_core/apply.h"
#include "morvel_core/check.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/error.h"
#include "morvel_core/stream.h"
#include "plain/diff_record.h"
#include "step_report.h"
#include "support/capturing_console.h"
#include "support/ostrid_step.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using morvel_core::fuzz::le16;
using morvel_core::fuzz::le32;
using morvel_core::fuzz::model_decode;
using morvel_core::fuzz::model_field_width;
using morvel_core::fuzz::ModelRecord;

constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 31;
constexpr std::size_t kMaxPatternedOld = 256 * 1024;
// A few bytes of diff can stand for gigabytes of copies; above this the
// real application is left out, as it would only repeat itself slowly.
constexpr std::uint64_t kMaxDeliverable = 8 * 1024 * 1024;

// ---------------------------------------------------------------------------
// The model: the diff layout and the applier's outcome, from the README.

// Reads a diff front to back. A field the bytes cannot deliver in full takes
// what is left and marks the read as short, like reading a real file.
class Cursor {
 public:
  explicit Cursor(const Bytes& bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size() - pos_; }
  bool came_up_short() const { return short_; }
  std::size_t position() const { return pos_; }

  // Pointer to n bytes, or nothing (and the rest consumed) when fewer remain.
  const std::uint8_t* take(std::size_t n) {
    if (left() < n) {
      pos_ = bytes_.size();
      short_ = true;
      return nullptr;
    }
    const std::uint8_t* at = bytes_.data() + pos_;
    pos_ += n;
    return at;
  }
  std::optional<std::uint8_t> u8() {
    const std::uint8_t* p = take(1);
    return p ? std::optional<std::uint8_t>(p[0]) : std::nullopt;
  }
  std::optional<std::uint16_t> u16() {
    const std::uint8_t* p = take(2);
    return p ? std::optional<std::uint16_t>(le16(p)) : std::nullopt;
  }
  std::optional<std::uint32_t> u32() {
    const std::uint8_t* p = take(4);
    return p ? std::optional<std::uint32_t>(le32(p)) : std::nullopt;
  }

 private:
  const Bytes& bytes_;
  std::size_t pos_ = 0;
  bool short_ = false;
};

// The check text as the README describes it: "XXH128 <32 hex> <32 hex>
// <size>", lower-case hex, the size in decimal without leading zeros and
// below 2^31.
struct ModelCheck {
  std::string new_hash;  // the 32 hex digits
  std::uint64_t new_size = 0;
};

std::optional<ModelCheck> model_check_text(const std::string& text) {
  auto is_hex = [](const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  if (text.size() < 7 + 33 + 33 + 1 || text.compare(0, 7, "XXH128 ") != 0) return std::nullopt;
  const std::string old_hash = text.substr(7, 32), new_hash = text.substr(40, 32), size = text.substr(73);
  if (!is_hex(old_hash) || text[39] != ' ' || !is_hex(new_hash) || text[72] != ' ') return std::nullopt;
  if (size.empty() || size.size() > 10 || size.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  if (size.size() > 1 && size[0] == '0') return std::nullopt;
  const std::uint64_t value = std::stoull(size);
  if (value >= kSizeLimit) return std::nullopt;
  return ModelCheck{new_hash, value};
}

bool model_claims_check_text(const std::uint8_t* text, std::size_t length) {
  if (text == nullptr || length < 6) return false;
  std::string tag(text, text + 6);
  for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tag == "XXH128";
}

std::string model_xxh128(const Bytes& bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  char digits[33];
  std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                static_cast<unsigned long long>(hash.low64));
  return digits;
}

struct ModelOutcome {
  int exit_code = 0;
  std::uint16_t day = 0;
  Bytes output;  // the whole result, or what was written before a failure
};

// Copied bytes the old file really holds for a copy record.
std::uint64_t available_copy(const Bytes& old_file, std::uint64_t position, std::uint64_t bytes) {
  if (position >= old_file.size()) return 0;
  return std::min<std::uint64_t>(bytes, old_file.size() - position);
}

ModelOutcome model_apply(const Bytes& old_file, const Bytes& diff) {
  ModelOutcome out;
  Cursor in(diff);
  const std::uint8_t text_length = in.u8().value_or(0);
  const std::uint8_t* text = in.take(text_length);
  const std::optional<ModelCheck> check = text ? model_check_text(std::string(text, text + text_length)) : std::nullopt;
  const std::optional<std::uint16_t> day = in.u16();
  const std::optional<std::uint32_t> old_size = in.u32();
  const std::optional<std::uint16_t> block = in.u16();
  // A diff that ends inside its header is damaged, whatever the old file;
  // so is one whose text begins with the check text's tag, in any case, and
  // is no check text.
  if (!day || !old_size || !block || (!check && model_claims_check_text(text, text_length))) {
    out.exit_code = 3;
    return out;
  }
  if (*old_size != old_file.size()) {
    out.exit_code = 2;
    return out;
  }
  const std::uint16_t block_size = *block;

  // The record area ends 4 bytes before the end of the file; a record that
  // overshoots it leaves too little for the trailer.
  std::int64_t remaining = static_cast<std::int64_t>(diff.size()) - (text_length + 13);
  std::uint64_t reserved = 0;
  bool old_short = false;
  while (remaining > 0 && !in.came_up_short()) {
    const std::optional<std::uint8_t> opcode = in.u8();
    if (!opcode) break;
    const std::optional<std::size_t> width = model_field_width(*opcode);
    if (!width) {
      out.exit_code = 3;
      return out;
    }
    const std::uint8_t* fields = in.take(*width);
    if (!fields) break;
    const ModelRecord r = model_decode(*opcode, fields);
    remaining -= static_cast<std::int64_t>(r.length);
    if (!r.copy) {
      // Counted against the limit before a byte is written.
      if (reserved + r.count >= kSizeLimit) {
        out.exit_code = 3;
        return out;
      }
      // More than a check text states can never pass: the application
      // stops before it writes it, whatever the records after it hold.
      if (check && reserved + r.count > check->new_size) {
        out.exit_code = 1;
        return out;
      }
      reserved += r.count;
      const std::size_t present = std::min<std::size_t>(r.count, in.left());
      const std::uint8_t* bytes = diff.data() + in.position();
      out.output.insert(out.output.end(), bytes, bytes + present);
      in.take(r.count);
    } else {
      const std::uint64_t position = std::uint64_t{r.start} * block_size;
      const std::uint64_t bytes = std::uint64_t{r.count} * block_size;
      if (position >= kSizeLimit || reserved + bytes >= kSizeLimit) {
        out.exit_code = 3;
        return out;
      }
      if (check && reserved + bytes > check->new_size) {
        out.exit_code = 1;
        return out;
      }
      reserved += bytes;
      const std::uint64_t got = available_copy(old_file, position, bytes);
      out.output.insert(
          out.output.end(),
          old_file.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position, old_file.size())),
          old_file.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position, old_file.size()) + got));
      if (got < bytes) old_short = true;
    }
  }
  const std::optional<std::uint32_t> trailer = in.u32();
  const bool whole = !in.came_up_short() && !old_short;
  if (!whole || !trailer || *trailer != morvel_core::fuzz::model_file_crc(out.output.data(), out.output.size())) {
    out.exit_code = 1;
    return out;
  }
  // A check text must tell the truth about the result as well.
  if (check && (out.output.size() != check->new_size || model_xxh128(out.output) != check->new_hash)) {
    out.exit_code = 1;
    return out;
  }
  out.day = *day;
  return out;
}

// Every byte that any record of the diff could put into a result: literal
// bytes present in the file plus copied bytes present in the old file, over
// all records up to the end or the first undefined opcode. No rebuilt file,
// finished or not, may be longer.
std::uint64_t deliverable_bytes(const Bytes& old_file, const Bytes& diff) {
  Cursor in(diff);
  const std::uint8_t text_length = in.u8().value_or(0);
  in.take(text_length);
  in.take(2 + 4);
  const std::uint16_t block_size = in.u16().value_or(0);
  std::uint64_t total = 0;
  for (;;) {
    const std::optional<std::uint8_t> opcode = in.u8();
    if (!opcode || !model_field_width(*opcode)) break;
    const std::uint8_t* fields = in.take(*model_field_width(*opcode));
    if (!fields) break;
    const ModelRecord r = model_decode(*opcode, fields);
    if (r.copy) {
      total += available_copy(old_file, std::uint64_t{r.start} * block_size, std::uint64_t{r.count} * block_size);
    } else {
      total += std::min<std::uint64_t>(r.count, in.left());
      in.take(r.count);
    }
  }
  return total;
}

// ---------------------------------------------------------------------------
// The plain reader on the same bytes, field by field against the cursor.

bool same_record(const morvel_core::detail::DiffRecord& record, const ModelRecord& model) {
  return (record.kind == morvel_core::detail::RecordKind::copy) == model.copy && record.count == model.count &&
         (!model.copy || record.start_block == model.start) && record.length == model.length;
}

void check_encoders(const ModelRecord& model, std::uint8_t opcode, const std::uint8_t* fields) {
  if (model.count == 0) return;  // no encoder writes an empty record
  const morvel_core::detail::RecordHead head =
      model.copy ? morvel_core::detail::encode_copy_head(static_cast<std::uint16_t>(model.count), model.start)
                 : morvel_core::detail::encode_literal_head(model.count);
  FUZZ_CHECK(head.size >= 2 && head.size <= 5);
  const std::optional<std::size_t> width = model_field_width(head.bytes[0]);
  FUZZ_CHECK(width && *width + 1 == head.size);
  const ModelRecord again = model_decode(head.bytes[0], head.bytes.data() + 1);
  FUZZ_CHECK(again.copy == model.copy && again.count == model.count && (!model.copy || again.start == model.start));
  // The encoders pick the smallest form, so a record in a form no longer
  // than that one is already the encoders' form.
  const std::size_t size = 1 + *model_field_width(opcode);
  FUZZ_CHECK(size >= head.size);
  if (size == head.size) {
    FUZZ_CHECK(head.bytes[0] == opcode && std::memcmp(head.bytes.data() + 1, fields, size - 1) == 0);
  }
}

void check_reader(const Bytes& diff) {
  {
    morvel_core::MemorySource source(diff);
    Cursor model(diff);
    const std::optional<std::uint8_t> text_length = model.u8();
    if (text_length) model.take(*text_length);
    const std::optional<std::uint16_t> day = model.came_up_short() ? std::nullopt : model.u16();
    FUZZ_CHECK(morvel_core::probe_diff_day(source) == day);
  }

  // The parsers of check texts agree with the model's on whatever text the
  // diff holds, and a text they take is exactly the one they would compose.
  const std::size_t text_length = diff.empty() ? 0 : std::min<std::size_t>(diff[0], diff.size() - 1);
  const std::string text_string(diff.begin() + (diff.empty() ? 0 : 1),
                                diff.begin() + (diff.empty() ? 0 : 1) + static_cast<std::ptrdiff_t>(text_length));
  const std::optional<morvel_core::CheckText> parsed = morvel_core::parse_check_text(text_string);
  FUZZ_CHECK(parsed.has_value() == model_check_text(text_string).has_value());
  if (parsed) FUZZ_CHECK(morvel_core::compose_check_text(*parsed) == text_string);
  FUZZ_CHECK(morvel_core::claims_check_text(text_string) ==
             model_claims_check_text(reinterpret_cast<const std::uint8_t*>(text_string.data()), text_string.size()));

  // The decoder reads a plain diff's header and records as the model does;
  // compressed diffs and the second form are other targets' work.
  morvel_core::MemorySource source(diff);
  std::optional<morvel_core::detail::DiffDecoder> decoder;
  morvel_core::HeaderRead header;
  try {
    decoder.emplace(source);
    if (decoder->compressed()) return;
    header = decoder->read_header();
  } catch (const morvel_core::Error&) {
    return;
  }
  if (decoder->form2()) return;
  morvel_core::detail::DiffDecoder& reader = *decoder;
  Cursor model(diff);
  const std::optional<std::uint8_t> model_text_length = model.u8();
  if (model_text_length) model.take(*model_text_length);
  FUZZ_CHECK(header.has(morvel_core::HeaderField::text) == !model.came_up_short());
  if (header.has(morvel_core::HeaderField::text)) FUZZ_CHECK(header.header.text == text_string);
  const std::optional<std::uint16_t> day = model.u16();
  FUZZ_CHECK(header.has(morvel_core::HeaderField::day) == day.has_value());
  if (day) FUZZ_CHECK(header.header.day == *day);
  const std::optional<std::uint32_t> old_size = model.u32();
  FUZZ_CHECK(header.has(morvel_core::HeaderField::old_size) == old_size.has_value());
  if (old_size) FUZZ_CHECK(header.header.old_size == *old_size);
  const std::optional<std::uint16_t> block_size = model.u16();
  FUZZ_CHECK(header.has(morvel_core::HeaderField::block_size) == block_size.has_value());
  if (!block_size) return;
  FUZZ_CHECK(header.header.block_size == *block_size);
  FUZZ_CHECK(!reader.came_up_short());

  Bytes piece(1024);
  for (;;) {
    morvel_core::detail::DiffRecord record;
    const morvel_core::detail::DiffDecoder::RecordStatus status = reader.read_record(record);
    const std::optional<std::uint8_t> opcode = model.u8();
    if (!opcode) {
      FUZZ_CHECK(status == morvel_core::detail::DiffDecoder::RecordStatus::ended);
      break;
    }
    const std::optional<std::size_t> width = model_field_width(*opcode);
    if (!width) {
      FUZZ_CHECK(status == morvel_core::detail::DiffDecoder::RecordStatus::undefined_opcode);
      FUZZ_CHECK(!morvel_core::detail::record_field_width(*opcode));
      break;
    }
    FUZZ_CHECK(morvel_core::detail::record_field_width(*opcode) ==
               std::optional<std::uint8_t>(static_cast<std::uint8_t>(*width)));
    const std::uint8_t* fields = model.take(*width);
    if (!fields) {
      FUZZ_CHECK(status == morvel_core::detail::DiffDecoder::RecordStatus::ended);
      FUZZ_CHECK(reader.came_up_short());
      break;
    }
    FUZZ_CHECK(status == morvel_core::detail::DiffDecoder::RecordStatus::ok);
    const ModelRecord expected = model_decode(*opcode, fields);
    FUZZ_CHECK(same_record(record, expected));
    check_encoders(expected, *opcode, fields);
    if (!expected.copy) {
      // The literal's bytes, in pieces, exactly those of the input.
      std::uint32_t left = expected.count;
      while (left > 0) {
        const std::uint32_t want = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(piece.size()));
        const std::size_t at = model.position();
        const std::size_t present = std::min<std::size_t>(want, model.left());
        const std::uint32_t got = reader.read_bytes(piece.data(), want);
        FUZZ_CHECK(got == present);
        FUZZ_CHECK(std::memcmp(piece.data(), diff.data() + at, got) == 0);
        model.take(want);
        if (got < want) break;
        left -= want;
      }
    }
    FUZZ_CHECK(reader.came_up_short() == model.came_up_short());
  }
  FUZZ_CHECK(reader.came_up_short() == model.came_up_short());
}

// ---------------------------------------------------------------------------
// The real applier on real files.

std::string scratch_directory() {
  const char* base = std::getenv("MO_FUZZ_TMPDIR");
  std::string pattern = base && *base ? base : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  pattern += "/apply_diff.XXXXXX";
  FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  return pattern;
}

struct Scratch {
  std::string dir = scratch_directory();
  std::string old_name = dir + "/old.bin";
  std::string diff_name = dir + "/change.dif";
  std::string temp_name = dir + "/_ostrid.tmp";
  void clear() const {
    unlink(old_name.c_str());
    unlink(diff_name.c_str());
    unlink(temp_name.c_str());
  }
  ~Scratch() {
    clear();
    rmdir(dir.c_str());
  }
};

void write_file(const std::string& name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

std::optional<Bytes> read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes patterned(std::size_t n) {
  static const Bytes pattern = [] {
    Bytes bytes(kMaxPatternedOld);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    return bytes;
  }();
  return Bytes(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(n));
}

void check_application(const Bytes& old_file, const Bytes& diff) {
  static const Scratch scratch;
  write_file(scratch.old_name, old_file);
  write_file(scratch.diff_name, diff);

  const ModelOutcome expected = model_apply(old_file, diff);
  morvel_core::test::CapturingConsole console;
  int exit_code = 0;
  std::uint16_t day = 0;
  try {
    day = morvel_core::test::ostrid_step(scratch.old_name, scratch.diff_name, scratch.temp_name, console);
  } catch (const morvel_core::cli::RunFailure& failure) {
    exit_code = failure.exit_code;
    FUZZ_CHECK(!failure.message.empty());
  }
  const std::optional<Bytes> temp = read_file(scratch.temp_name);

  FUZZ_CHECK(exit_code >= 0 && exit_code <= 3);
  FUZZ_CHECK(exit_code == expected.exit_code);
  std::string progress = " ";
  progress += morvel_core::cli::display_name(scratch.diff_name);
  progress += " - ";
  FUZZ_CHECK(console.text().compare(0, progress.size(), progress) == 0);
  if (temp) {
    FUZZ_CHECK(temp->size() < kSizeLimit);
    FUZZ_CHECK(temp->size() <= deliverable_bytes(old_file, diff));
  }
  switch (exit_code) {
    case 0:
      FUZZ_CHECK(console.text() == progress + "OK\n");
      FUZZ_CHECK(temp && *temp == expected.output);
      FUZZ_CHECK(diff.size() >= 4 &&
                 morvel_core::fuzz::model_file_crc(temp->data(), temp->size()) == le32(&diff[diff.size() - 4]));
      FUZZ_CHECK(day == expected.day);
      break;
    default:
      // A failed step leaves no partial result behind.
      FUZZ_CHECK(!temp);
      break;
  }
  // The inputs are never changed.
  FUZZ_CHECK(read_file(scratch.old_name) == old_file);
  FUZZ_CHECK(read_file(scratch.diff_name) == diff);
  scratch.clear();
}

// A stream that does not tell its length, as a pipe would not.
class LengthlessSource final : public morvel_core::ByteSource {
 public:
  explicit LengthlessSource(const Bytes& bytes) : inner_(bytes) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override {
    // Pieces of odd sizes, so that fields and the trailer straddle refills.
    return inner_.read(destination, std::min<std::size_t>(n, 1 + (calls_++ * 7919) % 70000));
  }

 private:
  morvel_core::MemorySource inner_;
  std::size_t calls_ = 0;
};

// The exit code ostrid gives an error of the library.
int exit_code_of(const morvel_core::Error& error) {
  if (error.code() == morvel_core::Errc::wrong_old_size) return 2;
  if (morvel_core::is_faulty_diff(error.code())) return 3;
  FUZZ_CHECK(morvel_core::is_check_failure(error.code()));
  return 1;
}

void check_library(const Bytes& old_file, const Bytes& diff) {
  const ModelOutcome expected = model_apply(old_file, diff);
  // The same diff compressed, as morvel -z writes it.
  morvel_core::VectorSink frame;
  morvel_core::detail::ZstdSink zstd(frame, {1, 0u, {}});
  zstd.write(diff.data(), diff.size());
  zstd.finish();
  for (const int variant : {0, 1, 2}) {
    morvel_core::MemorySource old_source(old_file);
    morvel_core::MemorySource known(diff);
    LengthlessSource unknown(diff);
    morvel_core::MemorySource compressed(frame.bytes());
    morvel_core::ByteSource& diff_source = variant == 0   ? static_cast<morvel_core::ByteSource&>(known)
                                           : variant == 1 ? static_cast<morvel_core::ByteSource&>(unknown)
                                                          : compressed;
    morvel_core::VectorSink sink;
    int exit_code = 0;
    try {
      const morvel_core::ApplyResult result = morvel_core::apply_diff(old_source, diff_source, sink);
      FUZZ_CHECK(result.day == expected.day);
      FUZZ_CHECK(result.size == sink.bytes().size());
    } catch (const morvel_core::Error& error) {
      exit_code = exit_code_of(error);
    }
    FUZZ_CHECK(exit_code == expected.exit_code);
    if (exit_code == 0 || exit_code == 3) FUZZ_CHECK(sink.bytes() == expected.output);
  }
}

const Bytes kExampleOld = {'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B', 'C', 'C', 'C', 'C', 'D', 'D', 'D', 'D'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::uint8_t* rest = data + 1;
  std::size_t rest_size = size - 1;
  Bytes old_file;
  if (mode == 0) {
    old_file = kExampleOld;
  } else if (mode == 1) {
    if (rest_size < 2) return 0;
    const std::size_t n = std::min<std::size_t>(le16(rest), rest_size - 2);
    old_file.assign(rest + 2, rest + 2 + n);
    rest += 2 + n;
    rest_size -= 2 + n;
  }
  const Bytes diff(rest, rest + rest_size);
  // What begins as a zstd frame is read as one: fuzz_zstd_diff's part. Here
  // compressed diffs come from compressing the plain ones (check_library).
  if (rest_size >= 4 && (morvel_core::detail::starts_zstd_frame(rest, rest_size) ||
                         morvel_core::detail::starts_skippable_frame(rest, rest_size))) {
    return 0;
  }
  if (mode == 2) {
    // The header's old size, when the diff has one that is small enough.
    Cursor header(diff);
    const std::uint8_t text_length = header.u8().value_or(0);
    header.take(text_length);
    header.u16();
    const std::optional<std::uint32_t> old_size = header.u32();
    old_file = patterned(old_size && *old_size <= kMaxPatternedOld ? *old_size : 16);
  }
  check_reader(diff);
  if (deliverable_bytes(old_file, diff) <= kMaxDeliverable) {
    check_application(old_file, diff);
    check_library(old_file, diff);
  }
  return 0;
}
