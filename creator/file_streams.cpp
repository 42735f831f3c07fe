/*
 * Turns short reads and failed writes on the creator's files into the end of the run, so callers
 * need not check counts.
 */
#include "creator/file_streams.h"

#include "creator/creator_messages.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace mo {

namespace {

[[noreturn]] void fail_access(const std::string& name) { fail(1, format_text(kCannotAccess, name.c_str())); }

}  // namespace

std::size_t FileSequence::read(std::uint8_t* destination, std::size_t n) {
  if (file_.read(destination, n) != n) fail_access(name_);
  return n;
}

std::size_t FileBlocks::read_at(std::uint8_t* destination, std::size_t n, std::int64_t offset) {
  if (file_.read_at(destination, n, offset) != n) fail_access(name_);
  return n;
}

void DiffFileSink::write(const std::uint8_t* data, std::size_t n) {
  if (!output_.write(data, n)) fail_access(name_);
}

// Bytes may still be buffered after the last write, so success is known only once this has
// returned.
void DiffFileSink::flush() {
  if (!output_.flush()) fail_access(name_);
}

}  // namespace mo
