// Day placeholders in the creator's names.
#include <gtest/gtest.h>

#include "day_placeholder.h"

namespace morvel_core {

using namespace morvel_core::cli;
namespace {

struct Case {
  std::string name;
  std::uint16_t day;
  int year;
  std::string expanded;
};

TEST(DayPlaceholder, CountsBackFromTodayAcrossTheTurnOfTheYear) {
  const Case cases[] = {
      {"Datei.Alt", 93, 2026, "Datei.Alt"},
      {"Datei.?00", 93, 2026, "Datei.093"},
      {"Datei.?07", 93, 2026, "Datei.086"},
      {"Dat?99.Neu", 93, 2026, "Dat359.Neu"},  // 2025 had 365 days
      {"Dat?99.Neu", 93, 2025, "Dat360.Neu"},  // 2024 had 366
      {"Datei.?-5", 93, 2026, "Datei.098"},
      {"Datei.?+5", 93, 2026, "Datei.088"},
      {"Datei.?ab", 93, 2026, "Datei.093"},
      {"Datei.? 7", 93, 2026, "Datei.086"},
      {"Datei.?7x", 93, 2026, "Datei.086"},
      {"Datei.?x7", 93, 2026, "Datei.093"},
      {"Datei.?7", 93, 2026, "Datei.?7"},  // one character after the mark
      {"A?01B?02", 93, 2026, "A092B?02"},  // only the first mark counts
      {"Dat?07*.alt", 93, 2026, "Dat086*.alt"},
      {"x.?00", 1, 2026, "x.001"},
      {"x.?01", 1, 2026, "x.365"},
      {"x.?01", 1, 2025, "x.366"},
      {"x.?99", 100, 2026, "x.001"},
      {"x.?99", 99, 2026, "x.365"},
      {"x.?-9", 366, 2024, "x.375"},
      {"x.?01", 1, 2101, "x.366"},  // every fourth year counts as a leap year
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    expand_day_placeholder(name, c.day, c.year);
    EXPECT_EQ(name, c.expanded) << c.name << " on day " << c.day << " of " << c.year;
  }
}

}  // namespace
}  // namespace morvel_core
