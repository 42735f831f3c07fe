#pragma once
// How many files the process may hold open at once.

namespace morvel_core::platform {

// Raises the process's own limit on open descriptors as far as the system
// lets it: a chain holds every diff it collects open until it has put them
// in order. Failing changes nothing.
void raise_open_file_limit();

}  // namespace morvel_core::platform
