#pragma once
// The local date, as the programs need it.
#include <cstdint>

namespace morvel_core::platform {

struct LocalDate {
  std::uint16_t day_of_year;  // 1 for the first of January, up to 366
  int year;
};

LocalDate local_date_today();

}  // namespace morvel_core::platform
