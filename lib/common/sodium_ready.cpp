#include "common/sodium_ready.h"

#include <sodium.h>

#include "morvel_core/error.h"

namespace morvel_core::detail {

void ensure_sodium_ready() {
  // sodium_init is itself safe to call from several threads and more than
  // once; its result is kept so that a failure is reported each time.
  static const int started = sodium_init();
  if (started < 0) throw Error(Errc::out_of_memory);
}

}  // namespace morvel_core::detail
