// Fails to compile when the library's CMake package raised the C++
// standard this project asked for.
#include <morvel/morvel.hpp>

#if MO_EXPECTED_CPLUSPLUS == 17
static_assert(__cplusplus == 201703L, "compiled as C++17, as the project asked");
#elif MO_EXPECTED_CPLUSPLUS == 20
static_assert(__cplusplus == 202002L, "compiled as C++20, as the project asked");
#else
#error "MO_EXPECTED_CPLUSPLUS: 17 or 20"
#endif
