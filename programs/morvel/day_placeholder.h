#pragma once
// Day placeholders in the creator's names: the first "?" and the two
// characters after it stand for the day number that many days before today,
// written with three digits ("Datei.?07" on day 93 is "Datei.086").
#include <cstdint>
#include <string>

namespace morvel_core::cli {

// Rewrites name in place; year is the current year, which decides whether the
// previous year had 366 days.
void expand_day_placeholder(std::string& name, std::uint16_t day, int year);

}  // namespace morvel_core::cli
