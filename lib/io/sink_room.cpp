/*
 * Turns the reserve setting into a byte count, which serves either to work out the room left right
 * now or to arm the sink against later writes.
 */
#include "io/sink_room.h"

#include <algorithm>

#include "morvel_core/apply.h"
#include "morvel_core/error.h"
#include "platform/file.h"

namespace morvel_core::detail {

namespace {

constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 30;

// The reserve of the file system that holds file: setting, or 5 % of the
// file system, at most 1 GiB.
std::uint64_t reserve_of(const platform::File& file, std::uint64_t setting) {
  if (setting != kAutomaticReserve) return setting;
  // An unknown size counts as 0 and so reserves nothing; 10 GiB gives 512 MiB, and from 20 GiB on
  // the cap holds.
  return std::min(file.file_system_size().value_or(0) / 20, kMostReserved);
}

}  // namespace

std::optional<std::uint64_t> room_above_reserve(ByteSink& sink, std::uint64_t setting) {
  const platform::File* file = sink.room_file();
  if (file == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> free = file->free_space();
  if (!free) return std::nullopt;
  const std::uint64_t reserve = reserve_of(*file, setting);
  // Compared first because the unsigned difference would wrap; 0 means full, unlike nullopt, which
  // means unknown.
  return *free > reserve ? *free - reserve : 0;
}

void refuse_room(ByteSink& sink) { throw Error(Errc::no_space, FileRole::result, sink.name()); }

void keep_reserve(ByteSink& sink, std::uint64_t setting) {
  if (const platform::File* file = sink.room_file()) sink.keep_free(reserve_of(*file, setting));
}

}  // namespace morvel_core::detail
