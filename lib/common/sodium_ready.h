#pragma once
// libsodium must be started once before its first use.

namespace morvel_core::detail {

// Starts libsodium, once for the whole process; thread-safe. Throws
// Error(out_of_memory) when it cannot start (it then has no random source or
// no memory).
void ensure_sodium_ready();

}  // namespace morvel_core::detail
