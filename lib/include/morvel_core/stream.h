#pragma once
// The byte streams that creation and application work on. The library calls
// them; callers pass the library's own (memory, files) or their own.
//
// Every read delivers what was asked for, fewer bytes only at the end of the
// data; the end is never an error. A failing read or write throws Error
// (io_error, or anything else the implementation finds fitting).
//
// Threads: an object here is used by one thread at a time. A library call
// uses the caller's streams on the calling thread only, with one exception:
// creating a diff of the second form writes its sink from a thread of the
// library's own (never two at once, and done before the call returns). The
// library's own MemorySource and FileSource it may read beside the caller,
// each through a copy of its own.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace morvel_core {

namespace platform {
class File;
class BufferedInput;
}  // namespace platform

class RandomAccessSource;

// Bytes read from the start to the end, once.
class ByteSource {
 public:
  virtual ~ByteSource();
  // Up to n bytes into destination, which has room for them; fewer only when
  // the data ends (0 at its end). Throws Error when a read fails.
  virtual std::size_t read(std::uint8_t* destination, std::size_t n) = 0;
  // How many bytes are still to come, where the source knows it. Never throws.
  virtual std::optional<std::uint64_t> bytes_left() const { return std::nullopt; }

  // Capabilities: each has a default every source can live with, and a
  // source that has more says so here.
  // The same bytes for reading at offsets, from the start on, so that a diff
  // can be read twice; none by default.
  virtual RandomAccessSource* random_access() { return nullptr; }
  // The open file this stream reads, with the bytes it has read ahead: a
  // sink may take those and have the kernel copy the rest from where the
  // file stands. None by default: the library reads the bytes.
  virtual platform::BufferedInput* buffered_file() { return nullptr; }
};

// Bytes read at any offset, as often as needed.
class RandomAccessSource {
 public:
  virtual ~RandomAccessSource();
  // Its bytes in all; throws Error when that cannot be learnt.
  virtual std::uint64_t size() const = 0;
  // Up to n bytes from offset into destination, which has room for them;
  // fewer only when the data ends (0 from its end on). Throws Error when a
  // read fails.
  virtual std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) = 0;

  // Capabilities, with defaults every source can live with:
  // Another reader of the same bytes that a second thread may use while
  // this one is read; none by default, and the library then reads on one
  // thread. Throws Error where the source has one but cannot make it.
  virtual std::unique_ptr<RandomAccessSource> reader_beside() const { return nullptr; }
  // The open file that holds these bytes, which the library may map, look
  // for holes in, or have the kernel copy from; none by default.
  virtual platform::File* open_file() { return nullptr; }
};

// Where a diff or a rebuilt file goes, written from its start to its end.
class ByteSink {
 public:
  virtual ~ByteSink();
  // Takes all n bytes at data, or throws Error.
  virtual void write(const std::uint8_t* data, std::size_t n) = 0;
  // Everything written so far reaches the destination; throws Error when it
  // cannot.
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
  // that say they can, and only over bytes already written; the default
  // throws Error(io_error).
  virtual bool rewritable() const { return false; }
  virtual void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n);

  // Optional: room. The open file whose file system the sink fills, so that
  // the library can keep a reserve of it free; none by default, and then no
  // room is judged.
  virtual const platform::File* room_file() const { return nullptr; }
  // The name a refusal for room reports; "" by default.
  virtual std::string name() const { return {}; }
  // Whether runs of zeros are left as holes, taking no room.
  virtual bool leaves_holes() const { return false; }
  // From now on writes leave reserve bytes of room_file()'s file system
  // free (Error(no_space) where one would not); called only on sinks with a
  // room_file(). Nothing by default.
  virtual void keep_free(std::uint64_t reserve) { static_cast<void>(reserve); }
};

// Bytes in memory, as a stream and for random access. The bytes must outlive
// it and stay unchanged while it is read; they are not copied. Nothing here
// throws. read() moves its position; read_at() changes nothing, so that
// read_at() from several threads at once is safe.
class MemorySource final : public ByteSource, public RandomAccessSource {
 public:
  // data may be null where size is 0.
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Any contiguous bytes: a std::vector, std::array, std::span, ...
  template <typename Bytes, typename = std::enable_if_t<std::is_convertible_v<
                                decltype(std::data(std::declval<const Bytes&>())), const std::uint8_t*>>>
  explicit MemorySource(const Bytes& bytes) : MemorySource(std::data(bytes), std::size(bytes)) {}

  std::size_t read(std::uint8_t* destination, std::size_t n) override;
  std::optional<std::uint64_t> bytes_left() const override { return size_ - position_; }
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint8_t* destination, std::size_t n, std::uint64_t offset) override;
  // The same bytes from the start, and a copy for another thread.
  RandomAccessSource* random_access() override { return this; }
  std::unique_ptr<RandomAccessSource> reader_beside() const override {
    return std::make_unique<MemorySource>(data_, size_);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Collects what is written in memory. write() throws std::bad_alloc when
// memory runs out (Error(out_of_memory) by the time it leaves a library
// call); rewrite() throws Error(io_error) beyond the bytes it holds.
class VectorSink final : public ByteSink {
 public:
  VectorSink() = default;
  VectorSink(const VectorSink&) = delete;
  VectorSink& operator=(const VectorSink&) = delete;

  void write(const std::uint8_t* data, std::size_t n) override { bytes_.insert(bytes_.end(), data, data + n); }
  RandomAccessSource* written() override { return &view_; }
  bool rewritable() const override { return true; }
  void rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;
  // Everything written so far, rewrites included.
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

}  // namespace morvel_core
