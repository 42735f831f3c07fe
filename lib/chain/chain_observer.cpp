// What an observer that overrides nothing hears: nothing.
#include "morvel/chain.h"

namespace morvel {

ChainObserver::~ChainObserver() = default;
ChainWarnings::~ChainWarnings() = default;
void ChainObserver::step_started(const std::string&, const std::string&) {}
void ChainObserver::step_verified(const std::string&, const ApplyResult&) {}

}  // namespace morvel
