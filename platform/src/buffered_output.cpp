/*
 * Gathers small writes in a buffer and passes them to the File when the next would not fit, or on
 * flush.
 */
#include "platform/buffered_output.h"

#include <cstring>

namespace morvel_core::platform {

BufferedOutput::BufferedOutput(File& file) : file_(file), buffer_(new unsigned char[kBufferSize]) {}

bool BufferedOutput::write(const void* source, size_t n) {
  const auto* in = static_cast<const unsigned char*>(source);
  if (used_ + n > kBufferSize || n >= kDirect) {
    // Buffered bytes go first, so the file keeps the order of the calls.
    if (!flush()) return false;
    // Large pieces go straight to the file: one copy fewer.
    if (n >= kDirect) return file_.write(in, n);
  }
  std::memcpy(buffer_.get() + used_, in, n);
  used_ += n;
  return true;
}

bool BufferedOutput::flush() {
  if (used_ == 0) return !file_.error();
  const bool ok = file_.write(buffer_.get(), used_);
  // Emptied even after a failure: those bytes are not tried again.
  used_ = 0;
  return ok;
}

}  // namespace morvel_core::platform
