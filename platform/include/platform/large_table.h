#pragma once
// Memory for a large table that is read and written at random: zeroed, and
// backed by huge pages where the system offers them, so that a lookup does
// not also miss the address translation cache.
#include <cstddef>
#include <cstdint>

namespace morvel {

class LargeTable {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit LargeTable(std::size_t bytes);
  ~LargeTable();
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace morvel
