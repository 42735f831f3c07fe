/*
 * Reads the clock once and gives the local year and day of the year, 1 January being 1.
 */
#include "platform/local_date.h"

#include <ctime>

namespace morvel_core::platform {

LocalDate local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return LocalDate{static_cast<std::uint16_t>(local.tm_yday + 1), local.tm_year + 1900};
}

}  // namespace morvel_core::platform
