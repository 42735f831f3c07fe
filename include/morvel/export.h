#pragma once
// Marks what the shared library exports; everything else stays inside it.
#if defined(__GNUC__)
#define MORVEL_API __attribute__((visibility("default")))
#else
#define MORVEL_API
#endif
