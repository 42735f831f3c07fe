#pragma once
// The diff as a stream: written to standard output, or read from standard
// input or from a name that leads to a stream (a pipe, a device,
// /dev/stdin). Written and read once, from the start to the end; never
// rewritten, read back or deleted. Failures throw Error naming the file as
// the program was given it ("-" for the standard streams).
#include <cstdint>
#include <string>

#include "morvel_core/error.h"
#include "morvel_core/stream.h"
#include "platform/buffered_input.h"
#include "platform/buffered_output.h"
#include "platform/file.h"

namespace morvel_core::cli {

// The name that stands for standard input or output.
inline constexpr char kStandardStreamName[] = "-";

class StreamSource final : public ByteSource {
 public:
  // Standard input for "-", else what name leads to (waiting for a FIFO's
  // writer); throws Error(cannot_open) when it cannot be opened.
  StreamSource(const std::string& name, FileRole role);
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  std::size_t read(std::uint8_t* destination, std::size_t n) override;

 private:
  std::string name_;
  FileRole role_;
  platform::File file_;
  platform::BufferedInput input_{file_};
};

class StandardOutputSink final : public ByteSink {
 public:
  // Throws Error(cannot_create) when the process has no standard output.
  explicit StandardOutputSink(FileRole role);
  StandardOutputSink(const StandardOutputSink&) = delete;
  StandardOutputSink& operator=(const StandardOutputSink&) = delete;

  void write(const std::uint8_t* data, std::size_t n) override;
  void flush() override;
  // Bytes written so far.
  std::uint64_t size() const { return size_; }
  // Whether standard output is the file at path (redirected into it).
  bool is_file(const std::string& path) const { return file_.is_same_file_as(path); }

 private:
  [[noreturn]] void fail() const;

  FileRole role_;
  platform::File file_;
  platform::BufferedOutput output_{file_};
  std::uint64_t size_ = 0;
};

}  // namespace morvel_core::cli
