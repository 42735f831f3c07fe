/*
 * Gives callers the version string compiled in here, not their own header's.
 */
#include "morvel/version.h"

namespace morvel {

const char* version() noexcept { return MORVEL_VERSION_STRING; }

}  // namespace morvel
