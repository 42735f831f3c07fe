#include "io/sink_room.h"

#include <optional>

#include "io/file_impl.h"

namespace morvel::detail {

void ensure_room(ByteSink& sink, std::uint64_t size) {
  auto* file_sink = dynamic_cast<FileSink*>(&sink);
  if (file_sink == nullptr) return;
  platform::File& file = detail::FileSinkAccess::file(*file_sink);
  const std::optional<std::uint64_t> free = file.free_space();
  const std::uint64_t written = file_sink->size();
  if (free && size > written && size - written > *free) throw Error(Errc::no_room, FileRole::result, file_sink->path());
}

}  // namespace morvel::detail
