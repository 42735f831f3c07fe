// The day probe of a chain: a candidate is read only as far as its day, at
// most 258 bytes of a plain diff, without a read-ahead buffer.
#include <cerrno>

#include "codec/diff_decoder.h"
#include "common/guarded.h"
#include "io/file_impl.h"
#include "morvel_core/chain.h"
#include "morvel_core/diff_header.h"
#include "morvel_core/error.h"
#include "platform/file.h"
#include "platform/file_system.h"

namespace morvel_core {

namespace {

std::optional<std::uint16_t> probe_chain_diff_unguarded(const std::string& path) {
  // Opened first and judged on its descriptor, so that what is read is the
  // file found to be plain; the name only tells, after a failed open,
  // whether it led to a plain file at all (no diff) or to one that could not
  // be opened (which stops the chain).
  platform::File file = platform::File::open_read(path);
  if (!file.is_open()) {
    const int error = file.error_number();
    if (error == EISDIR || error == EINVAL || !platform::leads_to_regular_file(path)) return std::nullopt;
    throw Error(Errc::cannot_open, FileRole::diff, path, error);
  }
  detail::UnbufferedSource source(file);
  HeaderRead read;
  try {
    // A compressed diff is decompressed as far as its day.
    detail::DiffDecoder decoder(source);
    read = decoder.read_header(HeaderField::day);
  } catch (const Error&) {
    // Damaged compression: taken like a diff too short for its day, so that
    // its application reports it.
  }
  if (file.error()) throw Error(Errc::io_error, FileRole::diff, path, file.error_number());
  return read.has(HeaderField::day) ? read.header.day : std::uint16_t{0};
}

}  // namespace

std::optional<std::uint16_t> probe_chain_diff(const std::string& path) {
  return detail::guarded([&] { return probe_chain_diff_unguarded(path); });
}

std::optional<std::uint16_t> probe_diff_day(const std::string& path) {
  try {
    return probe_chain_diff(path);
  } catch (const Error& error) {
    // Running out of memory says nothing about the diff.
    if (error.code() == Errc::out_of_memory) throw;
    return std::nullopt;
  }
}

std::optional<std::uint16_t> probe_diff(const std::string& path) { return probe_diff_day(path); }

}  // namespace morvel_core
