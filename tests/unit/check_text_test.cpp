// The check text on its own: its exact syntax both ways, and the hash.
#include <gtest/gtest.h>

#include <string>

#include "morvel_core/check.h"
#include "support/test_support.h"

namespace morvel_core::test {
namespace {

// Each hash is written as 32 hex digits, the first initializer first: 0x0123456789abcdef leads the
// first hash. The second hash, {0, 1}, becomes 31 zeros and a 1, so lost padding or swapped halves
// would show.
const CheckText kCheck{{0x0123456789abcdefull, 0xfedcba9876543210ull}, {0, 1}, 1'048'576};
const std::string kText = "XXH128 0123456789abcdeffedcba9876543210 00000000000000000000000000000001 1048576";

TEST(CheckText, ComposedAndParsedExactly) {
  // Both directions are held against the literal, since a mistake made alike in composing and
  // parsing would survive a round trip.
  EXPECT_EQ(compose_check_text(kCheck), kText);
  EXPECT_EQ(parse_check_text(kText), kCheck);
  // Sizes of any file: at 2^31 and 2^32 too, up to 2^63 - 1.
  for (const std::uint64_t size : {std::uint64_t{2'147'483'647}, std::uint64_t{1} << 31, (std::uint64_t{1} << 32) + 1,
                                   (std::uint64_t{1} << 63) - 1}) {
    // All-ones hashes fill all 32 digits, so only the size varies between rounds.
    const CheckText largest{{~0ull, ~0ull}, {~0ull, ~0ull}, size};
    EXPECT_EQ(parse_check_text(compose_check_text(largest)), largest);
  }
  EXPECT_EQ(parse_check_text(compose_check_text(CheckText{})), CheckText{});
}

TEST(CheckText, AnythingElseIsNoCheckText) {
  const std::string hash = "0123456789abcdeffedcba9876543210";
  // With this hash, "XXH128 hash hash 5" would have the right form, so the cases built from it
  // fail by their one departure. 18446744073709551616 is 2^64, which wraps to 0 in 64 bits: a
  // parser that missed the overflow would accept it as size 0.
  const std::string cases[] = {
      "",
      "made by another tool",
      "XXH128",
      "XXH64 " + hash + " " + hash + " 5",
      "xxh128 " + hash + " " + hash + " 5",
      "XXH128 " + hash + " " + hash,          // no size
      "XXH128 " + hash + " " + hash + " ",    // empty size
      "XXH128 " + hash + " " + hash + " 5 ",  // trailing blank
      "XXH128 " + hash + "  " + hash + " 5",  // two blanks
      "XXH128 " + hash + " " + hash + " 05",  // leading zero
      "XXH128 " + hash + " " + hash + " +5",
      "XXH128 " + hash + " " + hash + " 9223372036854775808",   // 2^63
      "XXH128 " + hash + " " + hash + " 18446744073709551616",  // beyond 64 bits
      "XXH128 " + hash + " " + hash + " 099999999999",
      "XXH128 " + hash.substr(1) + " " + hash + " 5",  // 31 digits
      "XXH128 " + hash + "0 " + hash + " 5",
      "XXH128 0123456789ABCDEFfedcba9876543210 " + hash + " 5",  // capitals
      "XXH128 " + hash + " 0123456789abcdeffedcba987654321g 5",
      "XXH128\t" + hash + " " + hash + " 5",
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_check_text(text).has_value()) << '"' << text << '"';
}

// What begins with the tag, in any case, is meant as a check text: damaged
// when it does not parse. Anything else is someone else's text.
TEST(CheckText, ClaimedByItsTagInAnyCase) {
  // The tag needs no blank after it: "Xxh1289" counts as claimed.
  for (const std::string& text :
       {kText, std::string("XXH128"), std::string("xxh128 damaged"), std::string("Xxh1289"), "XXH128 " + kText}) {
    EXPECT_TRUE(claims_check_text(text)) << text;
  }
  // "XXH12" is shorter than the tag, and " XXH128" has it one character too late.
  for (const std::string& text : {std::string(""), std::string("XXH12"), std::string("XXH64 0123"),
                                  std::string(" XXH128"), std::string("made by another tool")}) {
    EXPECT_FALSE(claims_check_text(text)) << text;
  }
}

TEST(Hasher, PiecesMakeTheSameHashAsTheWhole) {
  // 1,000,003 is no multiple of 7, 4096 or 65536, so those rounds end in a short piece: 4 bytes
  // are left over for 7.
  const Bytes bytes = random_bytes(1'000'003, 5);
  MemorySource source(bytes);
  const Hash128 whole = hash_of(source);
  for (const std::size_t piece : {1u, 7u, 4096u, 65536u}) {
    Hasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      hasher.update(&bytes[at], std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(hasher.digest(), whole) << piece;
  }
  Bytes other = bytes;
  // A single flipped bit in the middle, with the length unchanged, so only the hash can tell the
  // two apart.
  other[500'000] ^= 1;
  MemorySource changed(other);
  EXPECT_NE(hash_of(changed), whole);
  // The first hash is left empty and the match still holds, so only the second hash and the size
  // count here. Both must agree: the next two lines spoil one each.
  EXPECT_TRUE(matches_new_file(CheckText{{}, whole, bytes.size()}, source));
  EXPECT_FALSE(matches_new_file(CheckText{{}, whole, bytes.size()}, changed));
  EXPECT_FALSE(matches_new_file(CheckText{{}, whole, bytes.size() + 1}, source));
}

}  // namespace
}  // namespace morvel_core::test
