#include "files/done_step.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/apply_decoded.h"
#include "io/file_impl.h"
#include "morvel_core/apply.h"
#include "morvel_core/check.h"
#include "morvel_core/diff_header.h"

namespace morvel_core::detail {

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

// Whether the diff rebuilds expected from old_file. Old files that do not
// have the size the diff was made against are passed over without a
// rebuild, and so is expected itself.
bool rebuilds(ChainDiff::Impl& diff, platform::File& old_file, platform::File& expected) {
  try {
    if (old_file.is_same_file(expected) || static_cast<std::uint64_t>(old_file.size()) != stated_old_size(diff))
      return false;
    FileView old_view(old_file, FileRole::old_file, diff.name);
    FileView expected_view(expected, FileRole::result, diff.name);
    ComparingSink compared(expected_view);
    const std::unique_ptr<DiffReading> reading = reread_held(diff);
    apply_decoded(old_view, reading->decoder(), compared, ApplyOptions{});
    return compared.all_compared();
  } catch (const Error&) {
    return false;
  }
}

// Whether two files hold the same bytes.
bool same_contents(platform::File& a, platform::File& b) {
  if (a.size() != b.size()) return false;
  FileView first(a, FileRole::old_file, {}), second(b, FileRole::result, {});
  ComparingSink compared(second);
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[1u << 16]);
  try {
    for (std::uint64_t at = 0; at < first.size();) {
      const std::size_t n = first.read_at(piece.get(), 1u << 16, at);
      if (n == 0) return false;
      compared.write(piece.get(), n);
      at += n;
    }
  } catch (const Error&) {
    return false;
  }
  return compared.all_compared();
}

}  // namespace

StepSeen step_was_done(ChainDiff::Impl& diff, FileSource& result, std::initializer_list<platform::File*> old_candidates,
                       const platform::File* set_aside) {
  try {
    if (diff.fault) return StepSeen::not_shown;
    if (diff.check) return matches_new_file(*diff.check, result) ? StepSeen::done : StepSeen::not_shown;
    // A damaged check text shows nothing, and no rebuild may pass it by.
    if (claims_check_text(diff.header.header.text)) return StepSeen::not_shown;
    platform::File& result_file = file_of(result);
    for (platform::File* candidate : old_candidates) {
      if (candidate == nullptr || !candidate->is_open() || !rebuilds(diff, *candidate, result_file)) continue;
      if (candidate != set_aside) return StepSeen::done;
      // Before the swap the result waits at the temporary name and its old
      // file bears the name; after it, the other way round.
      if (!rebuilds(diff, result_file, *candidate) || same_contents(*candidate, result_file)) return StepSeen::done;
      return StepSeen::undecidable;
    }
  } catch (const Error&) {
  }
  return StepSeen::not_shown;
}

ApplyResult done_step_result(const ChainDiff::Impl& diff, std::uint64_t size) {
  ApplyResult result;
  result.day = diff.header.header.day;
  result.size = size;
  result.check = diff.form2 ? Check::hash : diff.check ? Check::file_crc_and_hash : Check::file_crc;
  result.compressed = diff.compressed;
  return result;
}

}  // namespace morvel_core::detail
