// The header-only C++ layer (morvel/morvel.hpp) against the shared library,
// as a C++17 program outside the library sees it: round trips in every form,
// errors carrying code, file and errno, signed diffs and their information,
// files fed in pieces and a chain.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "morvel/morvel.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes of a version: a fixed pseudo-random base with the version's pages
// rewritten.
Bytes version(int n) {
  // The size stays at 150,000 for each n, so two versions differ in content but not in length.
  Bytes bytes(150'000);
  std::uint32_t state = 7;
  // The seed is fixed and unsigned arithmetic wraps by definition, so repeated calls give
  // identical bytes and the tests can rebuild a version instead of keeping it. The top byte is
  // taken because the low bits of such a generator repeat after short periods.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  for (int day = 1; day <= n; ++day) {
    // Day 1 flips 800 bytes from offset 37,000, day 2 from 74,000 and day 3 from 111,000. The
    // changes add up, so version(2) holds those of version(1) too. The remainder is at most 139,
    // which keeps the last index at 139,799, inside the buffer.
    for (std::size_t i = 0; i < 800; ++i) bytes[1000u * static_cast<std::size_t>(day * 37 % 140) + i] ^= 0x5a;
  }
  return bytes;
}

// A scratch directory that lives as long as the object; names passed to its methods are relative
// to it.
class Directory {
 public:
  Directory() {
    std::string name = (std::filesystem::temp_directory_path() / "morvel_layer_XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, hence the mutable string. If it
    // fails, the constructor throws and the destructor doesn't run, so nothing is removed.
    path_ = mkdtemp(name.data()) != nullptr ? name : throw std::runtime_error("mkdtemp");
  }
  ~Directory() { std::filesystem::remove_all(path_); }
  std::string at(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const Bytes& bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a caller hands its name to the library.
    std::ofstream(at(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    // Stream buffer iterators take raw bytes, whitespace included. A file that can't be opened
    // reads as empty.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

TEST(CxxLayer, RoundTripsAndDescribesEveryForm) {
  const Bytes old_file = version(0), new_file = version(2);
  for (const morvel::Form form : {morvel::Form::plain, morvel::Form::plain_zstd, morvel::Form::second}) {
    SCOPED_TRACE(static_cast<int>(form));
    morvel::Creator creator;
    std::vector<morvel::Stage> stages;
    creator.form(form).day(17).progress(
        [&](morvel::Stage stage, std::uint64_t, std::uint64_t) { stages.push_back(stage); });
    const Bytes diff = creator.create(old_file, new_file);
    EXPECT_FALSE(stages.empty());
    EXPECT_EQ(morvel::Applier().apply(old_file, diff), new_file);

    const morvel::DiffInfo info = morvel::DiffInfo::read(diff.data(), diff.size());
    EXPECT_EQ(info.form(), form);
    EXPECT_EQ(info.day(), 17);
    EXPECT_EQ(info.old_size(), static_cast<std::int64_t>(old_file.size()));
    EXPECT_EQ(info.new_size(), static_cast<std::int64_t>(new_file.size()));
    EXPECT_EQ(info.old_hash().size(), 32u);
    EXPECT_FALSE(info.is_signed());
    EXPECT_EQ(info.signer(), "");
  }
}

TEST(CxxLayer, ErrorsCarryCodeFileAndErrno) {
  const Directory dir;
  dir.write("new", version(1));
  morvel::Creator creator;
  try {
    creator.create_files(dir.at("gone"), dir.at("new"), dir.at("x.dif"));
    ADD_FAILURE() << "a missing old file made a diff";
  } catch (const morvel::Error& error) {
    EXPECT_EQ(error.code(), morvel::Errc::cannot_open);
    EXPECT_EQ(error.file(), dir.at("gone"));
    EXPECT_EQ(error.sys_errno(), ENOENT);
    // rfind with position 0 looks only at the start, so this asks for a prefix and leaves open
    // what the message adds after it.
    EXPECT_EQ(std::string(error.what()).rfind(morvel::error_text(morvel::Errc::cannot_open), 0), 0u);
  }
  // A value out of range leaves the creator as it was.
  EXPECT_THROW(creator.day(367), morvel::Error);
  const Bytes old_file = version(0);
  // This is the same creator that has just failed on a missing file and refused a day, so it also
  // shows that neither error spoils it for later use.
  const Bytes diff = creator.create(old_file, version(1));
  Bytes damaged = diff;
  damaged.resize(damaged.size() / 2);
  struct Case {
    Bytes old_file, diff;
    morvel::Errc code;
    bool faulty_diff, check_failure;
  };
  // The first old file is one byte short, which its size gives away. version(3) has the right size
  // but other content, so only the check can tell. The last pairs the right old file with half a
  // diff.
  const Case cases[] = {
      {Bytes(old_file.begin(), old_file.end() - 1), diff, morvel::Errc::wrong_old_size, false, false},
      {version(3), diff, morvel::Errc::check_failed, false, true},
      {old_file, damaged, morvel::Errc::damaged_diff, true, false},
  };
  for (const Case& c : cases) {
    try {
      morvel::Applier().apply(c.old_file, c.diff);
      ADD_FAILURE() << morvel::error_name(c.code) << " not thrown";
    } catch (const morvel::Error& error) {
      EXPECT_EQ(error.code(), c.code) << error.what();
      EXPECT_EQ(error.is_faulty_diff(), c.faulty_diff);
      EXPECT_EQ(error.is_check_failure(), c.check_failure);
    }
  }
  // The layer's codes are the list's: each names itself.
  EXPECT_STREQ(morvel::error_name(morvel::Errc::no_space), "MORVEL_ERROR_NO_SPACE");
  EXPECT_STREQ(morvel::error_name(morvel::Errc::bad_state), "MORVEL_ERROR_BAD_STATE");
}

TEST(CxxLayer, SignedDiffsAndTheirSigner) {
  const morvel::KeyPair keys = morvel::generate_keys(), other = morvel::generate_keys();
  EXPECT_NE(keys.public_key_text, other.public_key_text);
  morvel::Creator creator;
  creator.signing_key(keys.secret_key_text);
  const Bytes diff = creator.create(version(0), version(1));
  const morvel::DiffInfo info = morvel::DiffInfo::read(diff.data(), diff.size());
  EXPECT_TRUE(info.is_signed());
  EXPECT_EQ(info.signer(), morvel::key_fingerprint(keys.public_key_text));
  EXPECT_TRUE(info.signed_by(keys.public_key_text));
  EXPECT_FALSE(info.signed_by(other.public_key_text));

  morvel::Applier strict;
  // With only the other key added, a diff that is correctly signed must still be refused.
  strict.add_public_key(other.public_key_text);
  try {
    strict.apply(version(0), diff);
    ADD_FAILURE() << "applied a diff of another key";
  } catch (const morvel::Error& error) {
    EXPECT_EQ(error.code(), morvel::Errc::bad_signature);
  }
  // Keys accumulate: this one joins the other, and the applier works again after its refusal.
  strict.add_public_key(keys.public_key_text);
  EXPECT_EQ(strict.apply(version(0), diff), version(1));
}

TEST(CxxLayer, FilesFedInPiecesAndAChain) {
  const Directory dir;
  morvel::Creator creator;
  for (int day = 1; day <= 2; ++day) {
    dir.write("a", version(day - 1));
    dir.write("b", version(day));
    creator.day(day).create_files(dir.at("a"), dir.at("b"), dir.at("d." + std::to_string(day)));
  }
  // One diff fed in pieces of 1000 bytes, applied on a thread as it comes
  // and, without workers, at finish.
  const Bytes first = dir.read("d.1");
  morvel::Applier applier;
  // The loop above left version(1) in this file, but the first diff starts from version(0).
  dir.write("a", version(0));
  for (const int workers : {-1, 0}) {
    applier.workers(workers).begin(dir.at("a"), dir.at("fed"));
    for (std::size_t at = 0; at < first.size(); at += 1000) {
      // The last piece is whatever remains: 2,300 bytes would go in as 1000, 1000 and 300.
      applier.feed(&first[at], std::min<std::size_t>(1000, first.size() - at));
    }
    applier.finish();
    EXPECT_EQ(dir.read("fed"), version(1));
  }
  EXPECT_EQ(morvel::DiffInfo::read(dir.at("d.2")).day(), 2);

  // The chain, each diff applied and deleted, in the order of its days.
  dir.write("db.000", version(0));
  // The diffs are listed backwards on purpose. The second one needs version(1) as its old file, so
  // the call succeeds only if it sorts them by day; the result's name then ends in the last day,
  // 002.
  const std::string last = applier.apply_chain(dir.at("db.000"), dir.at("db.*"), {dir.at("d.2"), dir.at("d.1")}, 10);
  EXPECT_EQ(last, dir.at("db.002"));
  EXPECT_EQ(dir.read("db.002"), version(2));
  EXPECT_FALSE(std::filesystem::exists(dir.at("d.1")));
}

}  // namespace
