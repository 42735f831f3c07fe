#include "chain/done_step.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "io/diff_input.h"
#include "io/file_impl.h"
#include "morvel/apply.h"
#include "morvel/check.h"
#include "morvel/diff_header.h"
#include "morvel/file_stream.h"

namespace morvel {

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
  const File& first = detail::FileSourceAccess::of(a).file;
  return first.is_same_file_as(detail::FileSourceAccess::of(b).path);
}

}  // namespace

bool step_was_done(const std::string& diff_name, const std::string& result_name,
                   std::initializer_list<std::string> old_candidates) {
  try {
    FileSource result(result_name, FileRole::result);
    HeaderRead header;
    {
      FileSource diff(diff_name, FileRole::diff);
      DiffInput input(diff);
      header = read_diff_header(input.stream());
    }
    if (!header.has(HeaderField::block_size)) return false;
    if (const std::optional<CheckText> check = parse_check_text(header.header.text)) {
      return matches_new_file(*check, result);
    }
    for (const std::string& name : old_candidates) {
      try {
        FileSource old_file(name, FileRole::old_file);
        if (same_file(old_file, result) || old_file.size() != header.header.old_size) continue;
        FileSource diff(diff_name, FileRole::diff);
        ComparingSink compared(result);
        apply_diff(old_file, diff, compared);
        if (compared.all_compared()) return true;
      } catch (const Error&) {
      }
    }
  } catch (const Error&) {
  }
  return false;
}

}  // namespace morvel
