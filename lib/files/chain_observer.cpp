// What an observer that overrides nothing hears: nothing.
#include "morvel_core/chain.h"

namespace morvel_core {

ChainObserver::~ChainObserver() = default;

void ChainObserver::step_started(const std::string&, const std::string&) {}
void ChainObserver::step_verified(const std::string&, const ApplyResult&) {}
void ChainObserver::not_deleted(const std::string&, FileRole, int) {}

}  // namespace morvel_core
