#include "io/sink_room.h"

#include <algorithm>

#include "io/file_impl.h"
#include "morvel/apply.h"

namespace morvel::detail {

namespace {

constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 30;

// The reserve of the file system that holds file: setting, or 5 % of the
// file system, at most 1 GiB.
std::uint64_t reserve_of(const platform::File& file, std::uint64_t setting) {
  if (setting != kAutomaticReserve) return setting;
  return std::min(file.file_system_size().value_or(0) / 20, kMostReserved);
}

}  // namespace

std::optional<std::uint64_t> room_above_reserve(ByteSink& sink, std::uint64_t setting) {
  auto* file_sink = dynamic_cast<FileSink*>(&sink);
  if (file_sink == nullptr) return std::nullopt;
  const platform::File& file = FileSinkAccess::file(*file_sink);
  const std::optional<std::uint64_t> free = file.free_space();
  if (!free) return std::nullopt;
  const std::uint64_t reserve = reserve_of(file, setting);
  return *free > reserve ? *free - reserve : 0;
}

bool leaves_holes(ByteSink& sink) {
  auto* file_sink = dynamic_cast<FileSink*>(&sink);
  return file_sink != nullptr && FileSinkAccess::leaves_holes(*file_sink);
}

void refuse_room(ByteSink& sink) {
  auto* file_sink = dynamic_cast<FileSink*>(&sink);
  throw Error(Errc::no_room, FileRole::result, file_sink != nullptr ? file_sink->path() : std::string());
}

void keep_reserve(ByteSink& sink, std::uint64_t setting) {
  auto* file_sink = dynamic_cast<FileSink*>(&sink);
  if (file_sink == nullptr) return;
  FileSinkAccess::keep_reserve(*file_sink, reserve_of(FileSinkAccess::file(*file_sink), setting));
}

}  // namespace morvel::detail
