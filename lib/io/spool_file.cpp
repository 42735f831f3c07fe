/*
 * Bytes are appended to an unnamed file at a tracked offset, then the file itself is handed over
 * as a source.
 */
#include "io/spool_file.h"

#include <utility>

#include "morvel_core/error.h"
#include "platform/directory_prefix.h"

namespace morvel_core::detail {

platform::File unnamed_file_beside(const std::string& path, const std::string& name) {
  platform::File file = platform::File::create_unnamed(std::string(platform::directory_prefix(path)));
  if (!file.is_open()) throw Error(Errc::cannot_create, FileRole::result, name, file.error_number());
  return file;
}

void SpoolFile::append(const void* data, std::size_t n, FileRole role) {
  if (!file_.write_at(data, n, static_cast<std::int64_t>(size_))) {
    throw Error(Errc::io_error, role, {}, file_.error_number());
  }
  // Advanced only after a successful write, so a failed append leaves the offset where it was.
  size_ += n;
}

FileSource SpoolFile::source(FileRole role) && { return FileSource::adopt({}, role, std::move(file_)); }

}  // namespace morvel_core::detail
