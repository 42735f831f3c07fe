#pragma once
// The creator's files as the format library and the scan see them. Each
// delivers or takes every byte asked of it, or ends the run with the access
// message naming its file: a file that shrinks under the creator would
// otherwise yield a diff that rebuilds something else.
#include <string>

#include "format/byte_stream.h"
#include "platform/buffered_output.h"
#include "platform/file.h"

namespace mo {

class FileSequence final : public ByteSource {
 public:
  FileSequence(File& file, const std::string& name) : file_(file), name_(name) {}
  std::size_t read(std::uint8_t* destination, std::size_t n) override;

 private:
  File& file_;
  const std::string& name_;
};

class FileBlocks final : public RandomAccessSource {
 public:
  FileBlocks(File& file, const std::string& name) : file_(file), name_(name) {}
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::int64_t offset) override;

 private:
  File& file_;
  const std::string& name_;
};

class DiffFileSink final : public ByteSink {
 public:
  DiffFileSink(File& file, const std::string& name) : output_(file), name_(name) {}
  void write(const std::uint8_t* data, std::size_t n) override;
  void flush();

 private:
  BufferedOutput output_;
  const std::string& name_;
};

}  // namespace mo
