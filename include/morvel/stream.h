#pragma once
// The byte streams that creation and application work on. The library calls
// them; callers pass the library's own (memory, files) or their own.
//
// Every read delivers what was asked for, fewer bytes only at the end of the
// data; the end is never an error. A failing read or write throws Error
// (io_error, or anything else the implementation finds fitting).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "morvel/export.h"

namespace morvel {

// Bytes read from the start to the end, once.
class MORVEL_API ByteSource {
 public:
  virtual ~ByteSource();
  // Up to n bytes; fewer only when the data ends.
  virtual std::size_t read(std::uint8_t* destination, std::size_t n) = 0;
  // How many bytes are still to come, where the source knows it.
  virtual std::optional<std::uint64_t> bytes_left() const { return std::nullopt; }
};

// Bytes read at any offset, as often as needed.
class MORVEL_API RandomAccessSource {
 public:
  virtual ~RandomAccessSource();
  virtual std::uint64_t size() const = 0;
  // Up to n bytes from offset; fewer only when the data ends.
  virtual std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) = 0;
};

// Where a diff or a rebuilt file goes, written from its start to its end.
class MORVEL_API ByteSink {
 public:
  virtual ~ByteSink();
  virtual void write(const std::uint8_t* data, std::size_t n) = 0;
  // Everything written so far reaches the destination.
  virtual void flush() {}

  // What has been written so far, readable after flush(); nothing when the
  // sink cannot be read back. Applying reads a rebuilt file back for its
  // check where it can, so that the check covers what was stored.
  virtual RandomAccessSource* written() { return nullptr; }

  // Optional fast paths for sinks that can move bytes without the library
  // touching them (a file sink: inside the kernel). Each moves up to n bytes
  // from the source into the sink and returns how many it moved; 0 means
  // "not offered here", and the library then moves them itself. The library
  // uses them only with sinks that can be read back.
  virtual std::uint64_t copy_from(RandomAccessSource& source, std::uint64_t offset, std::uint64_t n);
  virtual std::uint64_t copy_from(ByteSource& source, std::uint64_t n);

  // Optional: whether bytes already written can be overwritten in place, and
  // the overwriting itself (the creator fills in the header's check text
  // once the scan has read the new file). rewrite() is called only on sinks
  // that say they can.
  virtual bool rewritable() const { return false; }
  virtual void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
};

// Bytes in memory, as a stream and for random access. The bytes must outlive it.
class MORVEL_API MemorySource final : public ByteSource, public RandomAccessSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Any contiguous bytes: a std::vector, std::array, std::span, ...
  template <typename Bytes, typename = std::enable_if_t<std::is_convertible_v<
                                decltype(std::data(std::declval<const Bytes&>())), const std::uint8_t*>>>
  explicit MemorySource(const Bytes& bytes) : MemorySource(std::data(bytes), std::size(bytes)) {}

  std::size_t read(std::uint8_t* destination, std::size_t n) override;
  std::optional<std::uint64_t> bytes_left() const override { return size_ - position_; }
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Collects what is written in memory.
class MORVEL_API VectorSink final : public ByteSink {
 public:
  VectorSink() = default;
  VectorSink(const VectorSink&) = delete;
  VectorSink& operator=(const VectorSink&) = delete;

  void write(const std::uint8_t* data, std::size_t n) override { bytes_.insert(bytes_.end(), data, data + n); }
  RandomAccessSource* written() override { return &view_; }
  bool rewritable() const override { return true; }
  void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  // What has been collected so far, however often the vector has grown.
  class View final : public RandomAccessSource {
   public:
    explicit View(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override {
      return MemorySource(bytes_).read_at(destination, n, offset);
    }

   private:
    const std::vector<std::uint8_t>& bytes_;
  };

  std::vector<std::uint8_t> bytes_;
  View view_{bytes_};
};

}  // namespace morvel
