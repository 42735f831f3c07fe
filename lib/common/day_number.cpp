/*
 * Gives the day of the year by the platform's local date.
 */
#include "morvel_core/day_number.h"

#include "platform/local_date.h"

namespace morvel_core {

std::uint16_t today_day_number() { return platform::local_date_today().day_of_year; }

}  // namespace morvel_core
