#pragma once
// What the fuzz targets share: a check that stops the run the way libFuzzer
// records as a finding (with the input saved), the input's producer
// (fuzz_input.h), and the diff's file CRC and records written out from the
// README.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "fuzz_input.h"

#define FUZZ_CHECK(condition)                                                                        \
  do {                                                                                               \
    if (!(condition)) {                                                                              \
      std::fprintf(stderr, "\nFUZZ_CHECK failed: %s\n  at %s:%d\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                                  \
    }                                                                                                \
  } while (0)

namespace morvel_core::fuzz {

// The XOR of the little-endian words of data, zero-padded: written out here
// rather than taken from the format library, whose fast version is under test.
inline std::uint32_t model_file_crc(const std::uint8_t* data, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc ^= std::uint32_t{data[i]} << (8 * (i % 4));
  return crc;
}

}  // namespace morvel_core::fuzz

namespace morvel_core::fuzz {

// A record as the README's table describes it, decoded without the format
// library so that the library can be held to it.
struct ModelRecord {
  bool copy = false;
  std::uint32_t count = 0;  // bytes or blocks
  std::uint16_t start = 0;
  std::uint64_t length = 0;  // opcode, fields and literal bytes
};

inline std::optional<std::size_t> model_field_width(std::uint8_t opcode) {
  switch (opcode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 20: return 2;
    case 36: return 3;
    case 24: return 3;
    case 40: return 4;
    default: return std::nullopt;
  }
}

// opcode must be defined; f holds its fields.
inline ModelRecord model_decode(std::uint8_t opcode, const std::uint8_t* f) {
  ModelRecord r;
  switch (opcode) {
    case 0: r.count = f[0] + 1u; break;
    case 1: r.count = le16(f) + 257u; break;
    case 2: r.count = le32(f); break;
    case 20:
      r.copy = true;
      r.start = f[0];
      r.count = f[1] + 1u;
      break;
    case 36:
      r.copy = true;
      r.start = f[0];
      r.count = le16(f + 1);
      break;
    case 24:
      r.copy = true;
      r.start = le16(f);
      r.count = f[2] + 1u;
      break;
    case 40:
      r.copy = true;
      r.start = le16(f);
      r.count = le16(f + 2);
      break;
  }
  r.length = 1 + *model_field_width(opcode) + (r.copy ? 0 : std::uint64_t{r.count});
  return r;
}

}  // namespace morvel_core::fuzz
