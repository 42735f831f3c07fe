#include "platform/large_table.h"

#include <sys/mman.h>

#include <new>

namespace morvel_core::platform {

LargeTable::LargeTable(std::size_t bytes, bool huge) : size_(bytes) {
  // Anonymous pages come zeroed and go back to the system whole.
  data_ = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data_ == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the table works as well, if slower.
  if (huge) madvise(data_, bytes, MADV_HUGEPAGE);
#endif
}

void LargeTable::discard() { madvise(data_, size_, MADV_DONTNEED); }

LargeTable::~LargeTable() { munmap(data_, size_); }

}  // namespace morvel_core::platform
