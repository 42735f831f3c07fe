#include "chain/spent_diffs.h"

#include <optional>

#include "decode/diff_decoder.h"
#include "morvel/check.h"
#include "morvel/diff_header.h"
#include "morvel/file_stream.h"

namespace morvel::detail {

namespace {

struct Described {
  CheckText check;
  std::uint16_t day = 0;
};

// A diff's check text and day, as far as it has them.
std::optional<Described> described(const std::string& diff_name) {
  try {
    FileSource diff(diff_name, FileRole::diff);
    DiffDecoder decoder(diff);
    const HeaderRead& header = decoder.read_header(HeaderField::day);
    if (!header.has(HeaderField::day)) return std::nullopt;
    const std::optional<CheckText> check = parse_check_text(header.header.text);
    if (!check) return std::nullopt;
    return Described{*check, header.header.day};
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::size_t count_spent_diffs(const std::string& current, const std::vector<ChainEntry>& ordered,
                              const std::string& new_pattern) {
  try {
    FileSource file(current, FileRole::old_file);
    std::vector<Described> linked;
    for (const ChainEntry& entry : ordered) {
      std::optional<Described> next = described(entry.name);
      if (!next || (!linked.empty() && next->check.old_hash != linked.back().check.new_hash)) break;
      linked.push_back(*next);
    }
    // The latest diff whose result the file is; its hash is taken once, and
    // only for a diff whose result bears the file's name and size.
    std::optional<Hash128> hash;
    for (std::size_t k = linked.size(); k > 0; --k) {
      const Described& diff = linked[k - 1];
      if (diff.check.new_size != file.size() || !file.same_file_as(output_name(new_pattern, diff.day))) continue;
      if (!hash) hash = hash_of(file);
      if (*hash == diff.check.new_hash) return k;
    }
  } catch (const Error&) {
  }
  return 0;
}

}  // namespace morvel::detail
