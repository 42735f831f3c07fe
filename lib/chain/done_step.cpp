#include "chain/done_step.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "decode/diff_decoder.h"
#include "io/file_impl.h"
#include "morvel/apply.h"
#include "morvel/check.h"
#include "morvel/diff_header.h"
#include "morvel/file_stream.h"

namespace morvel::detail {

namespace {

// Takes a rebuilt file's bytes and compares them with a file on disk as they
// come, stopping at the first difference.
class ComparingSink final : public ByteSink {
 public:
  explicit ComparingSink(RandomAccessSource& expected) : expected_(expected), buffer_(new std::uint8_t[kPiece]) {}

  void write(const std::uint8_t* data, std::size_t n) override {
    while (n > 0) {
      const std::size_t piece = std::min(n, kPiece);
      if (expected_.read_at(buffer_.get(), piece, compared_) != piece || std::memcmp(buffer_.get(), data, piece) != 0) {
        throw Error(Errc::check_failed, FileRole::result);
      }
      compared_ += piece;
      data += piece;
      n -= piece;
    }
  }
  bool all_compared() const { return compared_ == expected_.size(); }

 private:
  static constexpr std::size_t kPiece = 1u << 16;
  RandomAccessSource& expected_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t compared_ = 0;
};

bool same_file(FileSource& a, FileSource& b) {
  const platform::File& first = detail::FileSourceAccess::of(a).file;
  return first.is_same_file_as(detail::FileSourceAccess::of(b).path);
}

// Whether the diff rebuilds the file at expected_name from the file at
// old_name. Old files that do not have the size the diff was made against
// are passed over without a rebuild.
bool rebuilds(const std::string& diff_name, const std::string& old_name, std::uint64_t old_size, FileSource& expected) {
  try {
    FileSource old_file(old_name, FileRole::old_file);
    if (same_file(old_file, expected) || old_file.size() != old_size) return false;
    FileSource diff(diff_name, FileRole::diff);
    ComparingSink compared(expected);
    apply_diff(old_file, diff, compared);
    return compared.all_compared();
  } catch (const Error&) {
    return false;
  }
}

// Whether two files hold the same bytes.
bool same_contents(FileSource& a, FileSource& b) {
  if (a.size() != b.size()) return false;
  ComparingSink compared(b);
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[1u << 16]);
  for (std::uint64_t at = 0; at < a.size();) {
    const std::size_t n = a.read_at(piece.get(), 1u << 16, at);
    if (n == 0) return false;
    try {
      compared.write(piece.get(), n);
    } catch (const Error&) {
      return false;
    }
    at += n;
  }
  return compared.all_compared();
}

}  // namespace

StepSeen step_was_done(const std::string& diff_name, const std::string& result_name,
                       std::initializer_list<std::string> old_candidates, const std::string& temp_name) {
  try {
    FileSource result(result_name, FileRole::result);
    HeaderRead header;
    {
      FileSource diff(diff_name, FileRole::diff);
      DiffDecoder decoder(diff);
      header = decoder.read_header();
    }
    if (!header.has(HeaderField::block_size)) return StepSeen::not_shown;
    if (const std::optional<CheckText> check = parse_check_text(header.header.text)) {
      return matches_new_file(*check, result) ? StepSeen::done : StepSeen::not_shown;
    }
    // A damaged check text shows nothing, and no rebuild may pass it by.
    if (claims_check_text(header.header.text)) return StepSeen::not_shown;
    const std::uint64_t old_size = header.header.old_size;
    for (const std::string& name : old_candidates) {
      if (!rebuilds(diff_name, name, old_size, result)) continue;
      if (temp_name.empty() || name != temp_name) return StepSeen::done;
      // Before the swap the result waits at the temporary name and its old
      // file bears the name; after it, the other way round.
      FileSource candidate(name, FileRole::old_file);
      if (!rebuilds(diff_name, result_name, old_size, candidate) || same_contents(candidate, result)) {
        return StepSeen::done;
      }
      return StepSeen::undecidable;
    }
  } catch (const Error&) {
  }
  return StepSeen::not_shown;
}

}  // namespace morvel::detail
