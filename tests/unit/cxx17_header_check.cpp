// The public headers as a C++17 compiler sees them: they must compile
// without a warning, and the library's interface must not raise the
// standard of whoever includes them.
#include "morvel/morvel.hpp"
#include "morvel/morvel_c.h"

static_assert(__cplusplus == 201703L, "compiled as C++17");
static_assert(static_cast<int>(morvel::Errc::no_space) == MORVEL_ERROR_NO_SPACE, "the layer's codes are the C ones");
