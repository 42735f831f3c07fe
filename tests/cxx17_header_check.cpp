// The public headers as a C++17 compiler sees them: they must compile
// without a warning, and the library's interface must not raise the
// standard of whoever includes them.
#include "morvel_core/morvel.h"
#include "morvel/morvel_c.h"

static_assert(__cplusplus == 201703L, "compiled as C++17");

namespace {
[[maybe_unused]] bool same_check(const morvel_core::CheckText& a, const morvel_core::CheckText& b) { return a == b && !(a != b); }
}  // namespace
