// The creator's argument reader against a plain model written here.
//
// Input: an argument vector, arguments separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_failure.h"
#include "command_line.h"
#include "creator_options.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

namespace {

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
  bool no_check_text = false;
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
      m.no_check_text = true;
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
  if (!m.key_file.empty() && m.no_check_text) return m;
  for (const std::string& name : m.names) {
    if (name.size() > 4095) return m;
  }
  m.accepted = true;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvel_core::fuzz::FuzzInput input(data, size);
  const std::vector<std::string> args = input.rest_pieces();

  const ModelOptions expected = model_parse(args);
  morvel_core::cli::CreatorOptions options;
  try {
    options = morvel_core::cli::parse_command_line(args);
  } catch (const morvel_core::cli::RunFailure& failure) {
    FUZZ_CHECK(failure.exit_code == 1);
    FUZZ_CHECK(!failure.message.empty());
    FUZZ_CHECK(!failure.reason.empty());
    FUZZ_CHECK(!expected.accepted);
    return 0;
  }
  FUZZ_CHECK(expected.accepted);
  FUZZ_CHECK(options.old_name == expected.names[0]);
  FUZZ_CHECK(options.new_name == expected.names[1]);
  FUZZ_CHECK(options.diff_name == expected.names[2]);
  FUZZ_CHECK(options.memory_mode == expected.memory_mode);
  FUZZ_CHECK(options.no_check_text == expected.no_check_text);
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
  return 0;
}
