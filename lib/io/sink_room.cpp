#include "io/sink_room.h"

#include <algorithm>

#include "io/file_impl.h"
#include "io/room_gauge.h"
#include "morvel_core/apply.h"

namespace morvel_core::detail {

namespace {

constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 30;

// The reserve of the file system that holds file: setting, or 5 % of the
// file system, at most 1 GiB.
std::uint64_t reserve_of(const platform::File& file, std::uint64_t setting) {
  if (setting != kAutomaticReserve) return setting;
  return std::min(file.file_system_size().value_or(0) / 20, kMostReserved);
}

// The file a sink writes, or is judged by; nothing for other sinks.
const platform::File* file_behind(ByteSink& sink) {
  if (auto* file_sink = dynamic_cast<FileSink*>(&sink)) return &FileSinkAccess::file(*file_sink);
  if (auto* gauge = dynamic_cast<RoomGauge*>(&sink)) return &gauge->where();
  return nullptr;
}

}  // namespace

std::optional<std::uint64_t> room_above_reserve(ByteSink& sink, std::uint64_t setting) {
  const platform::File* file = file_behind(sink);
  if (file == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> free = file->free_space();
  if (!free) return std::nullopt;
  const std::uint64_t reserve = reserve_of(*file, setting);
  return *free > reserve ? *free - reserve : 0;
}

bool leaves_holes(ByteSink& sink) {
  if (dynamic_cast<RoomGauge*>(&sink) != nullptr) return true;
  auto* file_sink = dynamic_cast<FileSink*>(&sink);
  return file_sink != nullptr && FileSinkAccess::leaves_holes(*file_sink);
}

void refuse_room(ByteSink& sink) {
  std::string name;
  if (auto* file_sink = dynamic_cast<FileSink*>(&sink)) name = file_sink->path();
  if (auto* gauge = dynamic_cast<RoomGauge*>(&sink)) name = gauge->name();
  throw Error(Errc::no_space, FileRole::result, name);
}

void keep_reserve(ByteSink& sink, std::uint64_t setting) {
  if (auto* gauge = dynamic_cast<RoomGauge*>(&sink)) {
    if (const std::optional<std::uint64_t> room = room_above_reserve(sink, setting)) gauge->keep_within(*room);
    return;
  }
  auto* file_sink = dynamic_cast<FileSink*>(&sink);
  if (file_sink == nullptr) return;
  FileSinkAccess::keep_reserve(*file_sink, reserve_of(FileSinkAccess::file(*file_sink), setting));
}

}  // namespace morvel_core::detail
