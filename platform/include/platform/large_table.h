#pragma once
// Memory for a large table or buffer: zeroed, taken from the system only as
// it is written, backed by huge pages where the system offers them (so that
// a lookup at random does not also miss the address translation cache), and
// given back whole.
#include <cstddef>
#include <cstdint>

namespace morvel_core::platform {

class LargeTable {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  // huge: ask for huge pages.
  explicit LargeTable(std::size_t bytes, bool huge = true);
  ~LargeTable();
  LargeTable(const LargeTable&) = delete;
  LargeTable& operator=(const LargeTable&) = delete;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Gives the pages back to the system; they read as zeros afterwards and
  // count against the process only once written again.
  void discard();

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace morvel_core::platform
