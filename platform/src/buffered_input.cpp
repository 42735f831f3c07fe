/*
 * Serves reads from a buffer that is refilled from the File once used up; begin_ and end_ bound
 * the bytes not yet handed out.
 */
#include "platform/buffered_input.h"

#include <algorithm>
#include <cstring>

namespace morvel_core::platform {

BufferedInput::BufferedInput(File& file) : file_(file), buffer_(new unsigned char[kBufferSize]) {}

size_t BufferedInput::read(void* destination, size_t n) {
  auto* out = static_cast<unsigned char*>(destination);
  size_t done = 0;
  while (done < n) {
    // Only an empty buffer may be refilled or bypassed, or bytes would be lost or come out of
    // order.
    if (begin_ == end_) {
      // Large requests go straight to the destination: one copy fewer.
      if (n - done >= kDirect) return done + file_.read(out + done, n - done);
      begin_ = 0;
      end_ = file_.read(buffer_.get(), kBufferSize);
      if (end_ == 0) break;
    }
    const size_t take = std::min(n - done, end_ - begin_);
    std::memcpy(out + done, buffer_.get() + begin_, take);
    begin_ += take;
    done += take;
  }
  return done;
}

}  // namespace morvel_core::platform
