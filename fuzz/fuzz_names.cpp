// The creator's argument reader, the geometry it leads to, the day
// placeholder in names, and the wildcard matcher, each against a plain model
// written here.
//
// Input: the first byte picks the part (byte % 4), the rest feeds it:
//   0  argument vector, arguments separated by NUL bytes
//   1  day (2 bytes), year (2 bytes), then a name with a placeholder
//   2  pattern, a NUL byte, then a name (each cut to 64 bytes)
//   3  size option, its value, old and new sizes: the block geometry
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "cli/run_failure.h"
#include "command_line.h"
#include "creator_options.h"
#include "day_placeholder.h"
#include "fuzz_check.h"
#include "morvel_core/create.h"
#include "morvel_core/error.h"
#include "platform/directory_prefix.h"
#include "platform/wildcard_match.h"

namespace {

using morvel_core::fuzz::le16;
using morvel_core::fuzz::le32;

// ---------------------------------------------------------------------------
// Arguments: three names in order (a lone "-" is one, and so is everything
// after "--"; a fourth is refused), -C, -P, -Q, the first -Z (a level of 1 to
// 19 where digits and nothing else follow, 3 where nothing does), the first
// -N or -S and the first -D, whose numbers must lie in range, and the first
// -K, which must name a file and cannot go with -P; names longer than the
// platform takes are refused. Each has a long name too ("--zstd=19"); an
// unknown long name, or a value given to one that takes none, is refused.
// Other letters and the requests that count only alone (-h, -V, --help,
// --version, --keygen) are passed over.

struct ModelOptions {
  bool accepted = false;
  std::string names[3];
  bool memory_mode = true;
  bool plain = false;
  bool quiet = false;
  int level = 0;
  unsigned day = 0;
  std::string key_file;
  morvel_core::cli::SizeOption size_option = morvel_core::cli::SizeOption::none;
  unsigned long value = 0;
};

// The number the leading digits of text spell, or -1 without digits; any
// number above 10^7 comes out as 10^7.
long leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return -1;
  std::string_view digits = text.substr(0, n);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  if (digits.size() > 7) return 10'000'000;
  return std::strtol(std::string(digits).c_str(), nullptr, 10);
}

ModelOptions model_parse(const std::vector<std::string>& args) {
  ModelOptions m;
  if (args.size() < 3) return m;
  std::size_t positional = 0;
  bool options_ended = false;
  for (const std::string& a : args) {
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || a.size() < 2 || a[0] != '-') {
      if (positional == 3) return m;
      m.names[positional++] = a;
      continue;
    }
    // Both spellings brought to one: a letter and what follows it.
    char letter = a[1];
    std::string value = a.substr(2);
    if (letter == '-') {
      const std::size_t equals = a.find('=');
      const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      struct Long {
        const char* name;
        char letter;
        bool takes_value;
      };
      static constexpr Long kLong[] = {{"disk", 'c', false},    {"plain", 'p', false}, {"quiet", 'q', false},
                                       {"zstd", 'z', true},     {"blocks", 'n', true}, {"block-size", 's', true},
                                       {"day", 'd', true},      {"key", 'k', true},    {"help", 'h', false},
                                       {"version", 'V', false}, {"keygen", '!', false}};
      const Long* found = nullptr;
      for (const Long& l : kLong) {
        if (name == l.name) found = &l;
      }
      if (found == nullptr || (equals != std::string::npos && !found->takes_value)) return m;
      letter = found->letter;
      value = equals == std::string::npos ? std::string() : a.substr(equals + 1);
    }
    if (letter == 'c' || letter == 'C') {
      m.memory_mode = false;
    } else if (letter == 'p' || letter == 'P') {
      m.plain = true;
    } else if (letter == 'q' || letter == 'Q') {
      m.quiet = true;
    } else if ((letter == 'z' || letter == 'Z') && m.level == 0) {
      const long v = value.empty() ? 3 : leading_digits(value);
      if (v < 1 || v > 19 || value.find_first_not_of("0123456789") != std::string::npos) return m;
      m.level = static_cast<int>(v);
    } else if ((letter == 'n' || letter == 'N' || letter == 's' || letter == 'S') &&
               m.size_option == morvel_core::cli::SizeOption::none) {
      const bool count = letter == 'n' || letter == 'N';
      const long v = leading_digits(value);
      const long low = count ? 1 : 4, high = count ? 65535 : 65532;
      if (v < low || v > high) return m;
      m.size_option = count ? morvel_core::cli::SizeOption::block_count : morvel_core::cli::SizeOption::block_size;
      m.value = static_cast<unsigned long>(v);
    } else if ((letter == 'k' || letter == 'K') && m.key_file.empty()) {
      if (value.empty()) return m;
      m.key_file = value;
    } else if ((letter == 'd' || letter == 'D') && m.day == 0) {
      const long v = leading_digits(value);
      if (v < 1 || v > 366) return m;
      m.day = static_cast<unsigned>(v);
    }
  }
  if (!m.key_file.empty() && m.plain) return m;
  for (const std::string& name : m.names) {
    if (name.size() > 4095) return m;
  }
  m.accepted = true;
  return m;
}

void check_arguments(const std::uint8_t* p, std::size_t n) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(p[i]));
    }
  }
  if (n == 0) args.clear();

  const ModelOptions expected = model_parse(args);
  morvel_core::cli::CreatorOptions options;
  try {
    options = morvel_core::cli::parse_command_line(args);
  } catch (const morvel_core::cli::RunFailure& failure) {
    FUZZ_CHECK(failure.exit_code == 1);
    FUZZ_CHECK(!failure.message.empty());
    FUZZ_CHECK(!failure.reason.empty());
    FUZZ_CHECK(!expected.accepted);
    return;
  }
  FUZZ_CHECK(expected.accepted);
  FUZZ_CHECK(options.old_name == expected.names[0]);
  FUZZ_CHECK(options.new_name == expected.names[1]);
  FUZZ_CHECK(options.diff_name == expected.names[2]);
  FUZZ_CHECK(options.memory_mode == expected.memory_mode);
  FUZZ_CHECK(options.plain == expected.plain);
  FUZZ_CHECK(options.quiet == expected.quiet);
  FUZZ_CHECK(options.compression_level == expected.level);
  FUZZ_CHECK(options.day == expected.day);
  FUZZ_CHECK(options.key_file == expected.key_file);
  FUZZ_CHECK(options.size_option == expected.size_option);
  switch (options.size_option) {
    case morvel_core::cli::SizeOption::none: break;
    case morvel_core::cli::SizeOption::block_count:
      FUZZ_CHECK(options.requested_count >= 1 && options.requested_count <= 65535);
      FUZZ_CHECK(options.requested_count == expected.value);
      break;
    case morvel_core::cli::SizeOption::block_size:
      FUZZ_CHECK(options.requested_size >= 4 && options.requested_size <= 65532);
      FUZZ_CHECK(options.requested_size == expected.value);
      break;
  }
}

// ---------------------------------------------------------------------------
// Day placeholders: "?NN" becomes the day NN days back, three digits.

void check_day_placeholder(const std::uint8_t* p, std::size_t n) {
  if (n < 4) return;
  const auto day = static_cast<std::uint16_t>(1 + le16(p) % 366);
  const int year = 1 + le16(p + 2) % 9999;
  const std::string name(reinterpret_cast<const char*>(p + 4), n - 4);

  std::string expanded = name;
  morvel_core::cli::expand_day_placeholder(expanded, day, year);
  FUZZ_CHECK(expanded.size() == name.size());
  const std::size_t mark = name.find('?');
  if (mark == std::string::npos || name.size() - mark < 3) {
    FUZZ_CHECK(expanded == name);
    return;
  }
  FUZZ_CHECK(expanded.compare(0, mark, name, 0, mark) == 0);
  FUZZ_CHECK(expanded.compare(mark + 3, std::string::npos, name, mark + 3, std::string::npos) == 0);
  for (std::size_t i = mark; i < mark + 3; ++i) FUZZ_CHECK(expanded[i] >= '0' && expanded[i] <= '9');
  const int got = std::atoi(expanded.substr(mark, 3).c_str());
  FUZZ_CHECK(got >= 1 && got <= 375);

  // The two characters read the way C reads a number: blanks, a sign,
  // digits; nothing readable is 0 days back.
  const std::string offset_text = name.substr(mark + 1, 2);
  const long offset = std::strtol(offset_text.c_str(), nullptr, 10);
  long expected = day - offset;
  // Into the previous year; every fourth year is taken as a leap year.
  if (expected <= 0) expected += ((year - 1) % 4 == 0) ? 366 : 365;
  FUZZ_CHECK(got == expected);
}

// ---------------------------------------------------------------------------
// Wildcards: "*" any run of characters, "?" one character, as a whole.

class ReferenceMatch {
 public:
  ReferenceMatch(std::string_view pattern, std::string_view name)
      : pattern_(pattern), name_(name), seen_((pattern.size() + 1) * (name.size() + 1), 0) {}

  bool matches(std::size_t p, std::size_t n) {
    if (p == pattern_.size()) return n == name_.size();
    // A state already seen to fail fails again.
    std::uint8_t& seen = seen_[p * (name_.size() + 1) + n];
    if (seen) return false;
    seen = 1;
    if (pattern_[p] == '*') return matches(p + 1, n) || (n < name_.size() && matches(p, n + 1));
    return n < name_.size() && (pattern_[p] == '?' || pattern_[p] == name_[n]) && matches(p + 1, n + 1);
  }

 private:
  std::string_view pattern_, name_;
  std::vector<std::uint8_t> seen_;
};

void check_wildcard(const std::uint8_t* p, std::size_t n) {
  const std::string_view input(reinterpret_cast<const char*>(p), n);
  const std::size_t split = input.find('\0');
  const std::string_view pattern = input.substr(0, std::min<std::size_t>(split, 64));
  const std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1, 64);

  FUZZ_CHECK(morvel_core::platform::wildcard_match(pattern, name) == ReferenceMatch(pattern, name).matches(0, 0));
  // A name always matches itself when it holds no wildcard, and "*" matches all.
  if (name.find_first_of("*?") == std::string_view::npos) FUZZ_CHECK(morvel_core::platform::wildcard_match(name, name));
  FUZZ_CHECK(morvel_core::platform::wildcard_match("*", name));

  const std::string_view prefix = morvel_core::platform::directory_prefix(name);
  FUZZ_CHECK(name.substr(0, prefix.size()) == prefix);
  FUZZ_CHECK(prefix.empty() || prefix.back() == '/');
  FUZZ_CHECK(name.substr(prefix.size()).find('/') == std::string_view::npos);
}

// ---------------------------------------------------------------------------
// Geometry from options the reader accepts: blocks of 4 to 65532 bytes, a
// multiple of 4, 1 to 65535 of them within the old file, and less than a
// block of it left over.

void check_geometry(const std::uint8_t* p, std::size_t n) {
  if (n < 11) return;
  morvel_core::CreateOptions options;
  const std::uint16_t value = le16(p + 1);
  switch (p[0] % 3) {
    case 0: break;
    case 1:
      options.block_request = morvel_core::BlockRequest::block_count;
      options.requested = static_cast<std::uint16_t>(1 + value % 65535);
      break;
    default:
      options.block_request = morvel_core::BlockRequest::block_size;
      options.requested = static_cast<std::uint16_t>(4 + value % 65529);
      break;
  }
  // Small files now and then, where the edge cases are.
  const std::int64_t old_size = (p[0] & 8) ? le32(p + 3) % 300000 : le32(p + 3) & 0x7FFFFFFF;
  const std::int64_t new_size = le32(p + 7) & 0x7FFFFFFF;

  morvel_core::BlockGeometry g;
  try {
    g = morvel_core::plan_geometry(options, static_cast<std::uint64_t>(old_size), static_cast<std::uint64_t>(new_size));
  } catch (const morvel_core::Error& error) {
    FUZZ_CHECK(error.code() == (old_size < 8 ? morvel_core::Errc::old_too_small : morvel_core::Errc::new_too_small));
    FUZZ_CHECK(old_size < 8 || new_size < 8);
    return;
  }
  FUZZ_CHECK(old_size >= 8 && new_size >= 8);
  FUZZ_CHECK(g.old_size == static_cast<std::uint64_t>(old_size) && g.new_size == static_cast<std::uint64_t>(new_size));
  FUZZ_CHECK(g.block_size % 4 == 0 && g.block_size >= 4 && g.block_size <= 65532);
  FUZZ_CHECK(g.block_count >= 1);
  const std::int64_t covered = std::int64_t{g.block_count} * g.block_size;
  FUZZ_CHECK(covered <= old_size);
  FUZZ_CHECK(old_size - covered < g.block_size);
  // An asked-for size stands whenever the old file holds at least one and at
  // most 65535 such blocks.
  if (options.block_request == morvel_core::BlockRequest::block_size) {
    const std::int64_t asked = options.requested & ~3;
    if (asked <= old_size && old_size <= asked * 65535) FUZZ_CHECK(g.block_size == asked);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: check_arguments(rest, n); break;
    case 1: check_day_placeholder(rest, n); break;
    case 2: check_wildcard(rest, n); break;
    default: check_geometry(rest, n); break;
  }
  return 0;
}
