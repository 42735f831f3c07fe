// The day placeholder in names against a plain model written here.
//
// Input: day (2 bytes), year (2 bytes), then a name with a placeholder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "day_placeholder.h"
#include "fuzz_check.h"
#include "fuzz_input.h"

// Day placeholders: "?NN" becomes the day NN days back, three digits.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvel_core::fuzz::FuzzInput input(data, size);
  if (!input.has(4)) return 0;
  const auto day = static_cast<std::uint16_t>(1 + input.le16() % 366);
  const int year = 1 + input.le16() % 9999;
  const std::string name(input.rest_text());

  std::string expanded = name;
  morvel_core::cli::expand_day_placeholder(expanded, day, year);
  FUZZ_CHECK(expanded.size() == name.size());
  const std::size_t mark = name.find('?');
  if (mark == std::string::npos || name.size() - mark < 3) {
    FUZZ_CHECK(expanded == name);
    return 0;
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
  return 0;
}
