#include "day_placeholder.h"

#include <cstdio>

namespace morvel_core::cli {

namespace {

// The two characters read as a signed decimal number: leading blanks, one
// optional sign, then digits up to the first non-digit; 0 without digits.
int placeholder_offset(char first, char second) {
  const char text[2] = {first, second};
  size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (i < 2 && is_space(text[i])) ++i;
  bool negative = false;
  if (i < 2 && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int value = 0;
  while (i < 2 && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
  return negative ? -value : value;
}

}  // namespace

void expand_day_placeholder(std::string& name, std::uint16_t day, int year) {
  const size_t mark = name.find('?');
  if (mark == std::string::npos || name.size() - mark < 3) return;
  int d = int{day} - placeholder_offset(name[mark + 1], name[mark + 2]);
  // Every fourth year is a leap year here, with no exception for centuries.
  if (d <= 0) d += ((year - 1) % 4 == 0) ? 366 : 365;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03d", d);
  name.replace(mark, 3, digits, 3);
}

}  // namespace morvel_core::cli
