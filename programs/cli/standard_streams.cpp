/*
 * Presents standard input, a named stream or standard output as the library's ByteSource and
 * ByteSink. Bytes pass through a buffer over file_; when the buffer reports a failure, the
 * system's error number is taken from file_ and thrown in an Error.
 */
#include "cli/standard_streams.h"

namespace morvel_core::cli {

StreamSource::StreamSource(const std::string& name, FileRole role)
    : name_(name),
      role_(role),
      file_(name == kStandardStreamName ? platform::File::standard_input() : platform::File::open_stream(name)) {
  if (!file_.is_open()) throw Error(Errc::cannot_open, role_, name_, file_.error_number());
}

std::size_t StreamSource::read(std::uint8_t* destination, std::size_t n) {
  const std::size_t got = input_.read(destination, n);
  // The count alone does not tell the end of the stream from a failure, so the error state is
  // asked after each read.
  if (input_.error()) throw Error(Errc::io_error, role_, name_, file_.error_number());
  return got;
}

StandardOutputSink::StandardOutputSink(FileRole role) : role_(role), file_(platform::File::standard_output()) {
  if (!file_.is_open()) throw Error(Errc::cannot_create, role_, kStandardStreamName, file_.error_number());
}

void StandardOutputSink::write(const std::uint8_t* data, std::size_t n) {
  if (!output_.write(data, n)) fail();
  // Counted only after the write succeeded; a failed one has thrown before this.
  size_ += n;
}

void StandardOutputSink::flush() {
  if (!output_.flush()) fail();
}

void StandardOutputSink::fail() const { throw Error(Errc::io_error, role_, kStandardStreamName, file_.error_number()); }

}  // namespace morvel_core::cli
