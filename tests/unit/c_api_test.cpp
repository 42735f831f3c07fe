// The C interface: round trips in memory, on files and fed in pieces, a
// chain, keys, and the pinned code of every failure a small bad input can
// bring about.
#include "morvel/morvel_c.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/applier_diffs.h"
#include "morvel_core/check.h"
#include "morvel_core/stream.h"
#include "support/test_support.h"

namespace morvel_core::test {

using namespace morvel_core::detail;
namespace {

// A database of fixed size; each version rewrites a few pages.
Bytes version(int n, std::size_t size = 200'000) {
  // The seed does not depend on n, so all versions of one size share their base, and version(n +
  // 1) is version(n) with one more page rewritten. The chain test relies on this.
  Bytes bytes = random_bytes(size, 3);
  const std::size_t pages = size / 1000;
  for (int day = 1; day <= n; ++day) {
    const Bytes page = random_bytes(1000, 70 + day);
    // Steps through the pages 37 at a time and wraps round: with 200 pages, days 1 to 3 rewrite
    // pages 37, 74 and 111, and day 6 rewrites 222 % 200 = 22. For n of 1 or more the size has to
    // be at least 1000, or the remainder would be taken by zero.
    const std::size_t at = 1000 * (static_cast<std::size_t>(day) * 37 % pages);
    std::copy(page.begin(), page.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return bytes;
}

// Owns the handle and frees it at the end of the scope, also when a fatal check leaves the test
// early. Applier below does the same for its kind of handle.
struct Creator {
  Creator() : handle(morvel_creator_new()) {}
  ~Creator() { morvel_creator_free(handle); }
  morvel_creator* handle;
};
struct Applier {
  Applier() : handle(morvel_applier_new()) {}
  ~Applier() { morvel_applier_free(handle); }
  morvel_applier* handle;
};

// A diff made in memory, for the creator's form (2 for the second form).
Bytes diff_of(const Bytes& old_file, const Bytes& new_file, int form = MORVEL_FORM_SECOND, int day = 93) {
  // Checks in this helper use EXPECT: GoogleTest's ASSERT macros return without a value and so do
  // not compile in a function that returns one.
  Creator creator;
  EXPECT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_FORM, form), MORVEL_OK);
  EXPECT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_DAY, day), MORVEL_OK);
  void* diff = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(morvel_create_memory(creator.handle, old_file.data(), old_file.size(), new_file.data(), new_file.size(),
                                 &diff, &size),
            MORVEL_OK);
  // The library allocated the diff, so it is copied into a vector and then given back through
  // morvel_free.
  Bytes bytes(static_cast<std::uint8_t*>(diff), static_cast<std::uint8_t*>(diff) + size);
  morvel_free(diff);
  return bytes;
}

TEST(CApi, VersionAndNames) {
  EXPECT_EQ(morvel_version_number(), unsigned{MORVEL_VERSION_NUMBER});
  EXPECT_STREQ(morvel_version_string(), MORVEL_VERSION_STRING);
  EXPECT_STREQ(morvel_error_name(MORVEL_OK), "MORVEL_OK");
  EXPECT_STREQ(morvel_error_name(MORVEL_ERROR_CHECK_FAILED), "MORVEL_ERROR_CHECK_FAILED");
  EXPECT_STREQ(morvel_error_name(12345), "MORVEL_ERROR_UNKNOWN");
  EXPECT_TRUE(morvel_error_is_faulty_diff(MORVEL_ERROR_DAMAGED_DIFF));
  EXPECT_FALSE(morvel_error_is_faulty_diff(MORVEL_ERROR_CHECK_FAILED));
  EXPECT_TRUE(morvel_error_is_check_failure(MORVEL_ERROR_CHECK_FAILED));
  // Every code has a name of its own, and a sentence of its own.
  std::vector<std::string> sentences;
  // Walks the codes as consecutive numbers. A code added behind MORVEL_ERROR_NAME_CHANGED is not
  // covered until the bound moves with it.
  for (int code = MORVEL_ERROR_IO; code <= MORVEL_ERROR_NAME_CHANGED; ++code) {
    EXPECT_STRNE(morvel_error_name(code), "MORVEL_ERROR_UNKNOWN") << code;
    sentences.emplace_back(morvel_error_text(code));
  }
  // adjacent_find sees equal neighbours only, so the sentences are sorted first to bring
  // duplicates together.
  std::sort(sentences.begin(), sentences.end());
  EXPECT_EQ(std::adjacent_find(sentences.begin(), sentences.end()), sentences.end());
  EXPECT_STREQ(morvel_error_text(MORVEL_ERROR_CHECK_FAILED), "the rebuilt file fails its check");
  EXPECT_STREQ(morvel_error_text(MORVEL_OK), "no error");
  // An unknown code still gets some sentence, so a caller can print the text without checking the
  // code.
  EXPECT_STRNE(morvel_error_text(12345), "");
}

// What a diff says of itself, in every form, and who signed it.
TEST(CApi, DiffInfoInEveryForm) {
  const Bytes old_file = version(0), new_file = version(3);
  char secret[112], pub[68], other_secret[112], other_pub[68];
  ASSERT_EQ(morvel_generate_keys(secret, sizeof secret, pub, sizeof pub), MORVEL_OK);
  ASSERT_EQ(morvel_generate_keys(other_secret, sizeof other_secret, other_pub, sizeof other_pub), MORVEL_OK);
  char fingerprint[51];
  ASSERT_EQ(morvel_key_fingerprint(pub, fingerprint, sizeof fingerprint), MORVEL_OK);
  EXPECT_EQ(std::string(fingerprint).rfind("SHA256:", 0), 0u);
  // The 51 bytes above are just enough, 50 are refused.
  EXPECT_EQ(morvel_key_fingerprint(pub, fingerprint, 50), MORVEL_ERROR_TOO_SMALL_BUFFER);
  // A secret key is not taken in place of a public one, although both are passed as text.
  EXPECT_EQ(morvel_key_fingerprint(secret, fingerprint, sizeof fingerprint), MORVEL_ERROR_BAD_ARGUMENT);

  for (const int form : {MORVEL_FORM_PLAIN, MORVEL_FORM_PLAIN_ZSTD, MORVEL_FORM_SECOND}) {
    SCOPED_TRACE(form);
    Creator creator;
    ASSERT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_FORM, form), MORVEL_OK);
    ASSERT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_DAY, 41), MORVEL_OK);
    ASSERT_EQ(morvel_creator_set_signing_key(creator.handle, secret), MORVEL_OK);
    void* made = nullptr;
    std::size_t made_size = 0;
    ASSERT_EQ(morvel_create_memory(creator.handle, old_file.data(), old_file.size(), new_file.data(), new_file.size(),
                                   &made, &made_size),
              MORVEL_OK);
    morvel_diff_info* info = nullptr;
    ASSERT_EQ(morvel_diff_info_read_memory(made, made_size, &info), MORVEL_OK);
    // Freed before the first question is asked, so the info has to hold what it needs itself and
    // must not point into the diff.
    morvel_free(made);
    const auto number = [&](int fact) {
      // Starts at a value that none of the facts below has, so a call that reports success without
      // writing anything is noticed.
      int64_t value = -2;
      EXPECT_EQ(morvel_diff_info_get(info, fact, &value), MORVEL_OK) << fact;
      return value;
    };
    const auto text = [&](int fact) {
      // The first text matters for the signer, which is empty in the plain forms: an untouched
      // buffer would read "unset" instead.
      char buffer[52] = "unset";
      EXPECT_EQ(morvel_diff_info_text(info, fact, buffer, sizeof buffer), MORVEL_OK) << fact;
      return std::string(buffer);
    };
    EXPECT_EQ(number(MORVEL_INFO_FORM), form);
    EXPECT_EQ(number(MORVEL_INFO_DAY), 41);
    EXPECT_EQ(number(MORVEL_INFO_OLD_SIZE), static_cast<int64_t>(old_file.size()));
    EXPECT_EQ(number(MORVEL_INFO_NEW_SIZE), static_cast<int64_t>(new_file.size()));
    // The second form states a block size of 0; both plain forms have a real one.
    EXPECT_EQ(number(MORVEL_INFO_BLOCK_SIZE) == 0, form == MORVEL_FORM_SECOND);
    EXPECT_EQ(number(MORVEL_INFO_SIGNED), 1);
    MemorySource old_source(old_file), new_source(new_file);
    const std::string check = compose_check_text(CheckText{hash_of(old_source), hash_of(new_source), 0});
    // The check text is "XXH128 " with 7 characters, 32 for the old file's hash, one separator and
    // 32 for the new file's. So the hashes start at 7 and at 7 + 32 + 1 = 40.
    EXPECT_EQ(text(MORVEL_INFO_OLD_HASH), check.substr(7, 32));
    EXPECT_EQ(text(MORVEL_INFO_NEW_HASH), check.substr(40, 32));
    // Only the second form names its signer; anyone's key can be checked.
    EXPECT_EQ(text(MORVEL_INFO_SIGNER), form == MORVEL_FORM_SECOND ? std::string(fingerprint) : "");
    // -1 is neither answer, so both 1 and 0 have to come from the call.
    int signed_by = -1;
    ASSERT_EQ(morvel_diff_info_signed_by(info, pub, &signed_by), MORVEL_OK);
    EXPECT_EQ(signed_by, 1);
    ASSERT_EQ(morvel_diff_info_signed_by(info, other_pub, &signed_by), MORVEL_OK);
    EXPECT_EQ(signed_by, 0);
    // Text that is no key is an error and not the answer 0, which would read as signed by someone
    // else.
    EXPECT_EQ(morvel_diff_info_signed_by(info, "no key", &signed_by), MORVEL_ERROR_BAD_ARGUMENT);
    int64_t value = 0;
    // The hashes are texts. Asking for one as a number is refused, not answered with some value.
    EXPECT_EQ(morvel_diff_info_get(info, MORVEL_INFO_OLD_HASH, &value), MORVEL_ERROR_BAD_ARGUMENT);
    char tiny[8];
    EXPECT_EQ(morvel_diff_info_text(info, MORVEL_INFO_OLD_HASH, tiny, sizeof tiny), MORVEL_ERROR_TOO_SMALL_BUFFER);
    morvel_diff_info_free(info);
  }
  // A diff that ends inside its header, as applying it would say.
  const Bytes cut = {7, 'X', 'X'};
  morvel_diff_info* none = nullptr;
  EXPECT_EQ(morvel_diff_info_read_memory(cut.data(), cut.size(), &none), MORVEL_ERROR_SHORT_HEADER);
  // A failed read leaves the pointer null, so there is nothing to free.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(morvel_diff_info_read("/nonexistent/d.dif", &none), MORVEL_ERROR_CANNOT_OPEN);
  morvel_diff_info_free(nullptr);
}

TEST(CApi, RoundTripsInMemoryInEveryForm) {
  const Bytes old_file = version(0), new_file = version(3);
  for (const int form : {MORVEL_FORM_PLAIN, MORVEL_FORM_PLAIN_ZSTD, MORVEL_FORM_SECOND}) {
    SCOPED_TRACE(form);
    const Bytes diff = diff_of(old_file, new_file, form);
    // The applier is not told which form comes: it finds that out from the diff.
    Applier applier;
    void* result = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(
        morvel_apply_memory(applier.handle, old_file.data(), old_file.size(), diff.data(), diff.size(), &result, &size),
        MORVEL_OK);
    // The result belongs to the caller, who compares it by value and then frees it.
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(result), static_cast<std::uint8_t*>(result) + size), new_file);
    morvel_free(result);
  }
}

// What progress callbacks were told, per stage.
struct Seen {
  // Indexed by the stage number, so the stages have to stay within 0 to 2. A further stage needs
  // longer arrays, or note() writes past their end.
  int calls[3] = {0, 0, 0};
  std::uint64_t last_done[3] = {0, 0, 0};
  bool beyond_total = false;
};
void note(void* user, int stage, std::uint64_t done, std::uint64_t total) {
  Seen& seen = *static_cast<Seen*>(user);
  ++seen.calls[stage];
  seen.last_done[stage] = done;
  // A total of 0 is left out of the comparison, since any progress would lie beyond it.
  if (total != 0 && done > total) seen.beyond_total = true;
}

class CApiFiles : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir / name; }
  TempDir dir;
};

TEST_F(CApiFiles, RoundTripOnFilesAndFedInPieces) {
  const Bytes old_file = version(0, 300'000), new_file = version(5, 300'000);
  write_file(at("old"), old_file);
  write_file(at("new"), new_file);
  Creator creator;
  // Shared by the creator and the applier. They report different stages, so their counts do not
  // mix, while beyond_total covers both runs.
  Seen seen;
  ASSERT_EQ(morvel_creator_set_progress(creator.handle, note, &seen), MORVEL_OK);
  ASSERT_EQ(morvel_create_files(creator.handle, at("old").c_str(), at("new").c_str(), at("d.dif").c_str()), MORVEL_OK);
  EXPECT_GT(seen.calls[MORVEL_STAGE_INDEXING], 0);
  EXPECT_GT(seen.calls[MORVEL_STAGE_SCANNING], 0);
  // The last report has to reach the full size of the new file, so a progress display can end at
  // its total.
  EXPECT_EQ(seen.last_done[MORVEL_STAGE_SCANNING], new_file.size());
  uint16_t day = 0;
  char text[256];
  ASSERT_EQ(morvel_diff_header(at("d.dif").c_str(), &day, text, sizeof text), MORVEL_OK);
  EXPECT_EQ(std::string(text).rfind("XXH128 ", 0), 0u) << text;
  char tiny[4];
  // The day may be left out by passing null; the error is about the text buffer of 4 bytes.
  EXPECT_EQ(morvel_diff_header(at("d.dif").c_str(), nullptr, tiny, sizeof tiny), MORVEL_ERROR_TOO_SMALL_BUFFER);

  Applier applier;
  ASSERT_EQ(morvel_applier_set_progress(applier.handle, note, &seen), MORVEL_OK);
  ASSERT_EQ(morvel_apply_files(applier.handle, at("old").c_str(), at("d.dif").c_str(), at("rebuilt").c_str()),
            MORVEL_OK);
  EXPECT_GT(seen.calls[MORVEL_STAGE_APPLYING], 0);
  EXPECT_EQ(seen.last_done[MORVEL_STAGE_APPLYING], new_file.size());
  EXPECT_FALSE(seen.beyond_total);
  EXPECT_EQ(read_file(at("rebuilt")), new_file);
  EXPECT_EQ(read_file(at("old")), old_file);  // inputs untouched

  const Bytes diff = read_file(at("d.dif"));
  // One byte at a time puts a break inside each field of more than one byte, so the reader cannot
  // count on getting a field whole.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{64 * 1024}}) {
    SCOPED_TRACE(piece);
    // No error if the file is missing, as in the first round. In the second it clears the earlier
    // result, so the comparison below cannot be met by an old file.
    std::filesystem::remove(at("fed"));
    ASSERT_EQ(morvel_applier_begin(applier.handle, at("old").c_str(), at("fed").c_str()), MORVEL_OK);
    // One diff at a time.
    EXPECT_EQ(morvel_applier_begin(applier.handle, at("old").c_str(), at("x").c_str()), MORVEL_ERROR_BAD_STATE);
    for (std::size_t at_byte = 0; at_byte < diff.size(); at_byte += piece) {
      // The last piece is usually shorter; min keeps the call from reading behind the diff.
      ASSERT_EQ(morvel_applier_feed(applier.handle, diff.data() + at_byte, std::min(piece, diff.size() - at_byte)),
                MORVEL_OK);
    }
    ASSERT_EQ(morvel_applier_finish(applier.handle), MORVEL_OK);
    EXPECT_EQ(read_file(at("fed")), new_file);
  }
  // Fed a diff for another old file of the same size: the failure comes at
  // the latest from finish, and no result is left.
  std::filesystem::remove(at("fed"));
  write_file(at("other"), random_bytes(300'000, 99));
  ASSERT_EQ(morvel_applier_begin(applier.handle, at("other").c_str(), at("fed").c_str()), MORVEL_OK);
  // The code decides how far the feeding goes: the loop stops at the first failure, and finish is
  // called only if no piece failed. After a failure the diff is over, and finish would answer
  // MORVEL_ERROR_BAD_STATE, hiding the code looked for.
  int code = MORVEL_OK;
  for (std::size_t at_byte = 0; at_byte < diff.size() && code == MORVEL_OK; at_byte += 4096) {
    code =
        morvel_applier_feed(applier.handle, diff.data() + at_byte, std::min<std::size_t>(4096, diff.size() - at_byte));
  }
  if (code == MORVEL_OK) code = morvel_applier_finish(applier.handle);
  EXPECT_EQ(code, MORVEL_ERROR_CHECK_FAILED);
  EXPECT_FALSE(file_exists(at("fed")));
  // Once over, the applier takes the next diff.
  EXPECT_EQ(morvel_applier_feed(applier.handle, diff.data(), 1), MORVEL_ERROR_BAD_STATE);
}

// Threads of this process now.
std::size_t threads_now() {
  // Linux keeps one directory for each thread of the process under /proc/self/task, so counting
  // the entries counts the threads.
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}
// Progress that records the most threads the process had while a call ran.
void count_threads(void* user, int, std::uint64_t, std::uint64_t) {
  // The caller passes the address of its own counter as user. The highest count is kept, as the
  // number of threads may have fallen again by the last report.
  std::size_t& most = *static_cast<std::size_t*>(user);
  most = std::max(most, threads_now());
}

// Workers 0: the calling thread does everything, creating in every form and
// applying a diff fed in pieces (spooled, applied by finish); the second
// form's bytes are the same whatever the setting, its split index and
// hashing beside included (an old file of 17 MiB).
TEST_F(CApiFiles, WorkersZeroMakesNoThreadAndTheSameDiff) {
  // Taken before any handle exists. The later comparisons are against this number and not against
  // 1, so threads the process already has do not disturb them.
  const std::size_t before = threads_now();
  const Bytes old_file = version(0, 17u << 20), new_file = version(4, 17u << 20);
  std::vector<Bytes> second_form;
  // -1 is the lowest value accepted, as the refusal of -2 below shows.
  for (const int workers : {-1, 0, 1, 2}) {
    Creator creator;
    ASSERT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_WORKERS, workers), MORVEL_OK);
    // A fixed day, since it is stored in the diff and the bytes are compared between the rounds.
    ASSERT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_DAY, 93), MORVEL_OK);
    for (const int form : {MORVEL_FORM_SECOND, MORVEL_FORM_PLAIN_ZSTD}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, form " + std::to_string(form));
      std::size_t most = 0;
      ASSERT_EQ(morvel_creator_set_progress(creator.handle, count_threads, &most), MORVEL_OK);
      ASSERT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_FORM, form), MORVEL_OK);
      void* diff = nullptr;
      std::size_t size = 0;
      ASSERT_EQ(morvel_create_memory(creator.handle, old_file.data(), old_file.size(), new_file.data(), new_file.size(),
                                     &diff, &size),
                MORVEL_OK);
      const Bytes bytes(static_cast<std::uint8_t*>(diff), static_cast<std::uint8_t*>(diff) + size);
      morvel_free(diff);
      if (workers == 0) {
        // Also shows that progress was reported at all: most starts at 0, and the process has at
        // least one thread.
        EXPECT_EQ(most, before);
      }
      if (form == MORVEL_FORM_SECOND) second_form.push_back(bytes);
      Applier applier;
      void* result = nullptr;
      std::size_t result_size = 0;
      ASSERT_EQ(morvel_apply_memory(applier.handle, old_file.data(), old_file.size(), bytes.data(), bytes.size(),
                                    &result, &result_size),
                MORVEL_OK);
      // The sizes are compared first, so memcmp runs only when both buffers have the length it is
      // given.
      EXPECT_TRUE(result_size == new_file.size() && std::memcmp(result, new_file.data(), result_size) == 0);
      morvel_free(result);
    }
  }
  // Each diff of the second form is held against the one made with -1 workers, which makes them
  // all equal to one another.
  for (const Bytes& bytes : second_form) EXPECT_TRUE(bytes == second_form.front());

  Creator creator;
  EXPECT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_WORKERS, -2), MORVEL_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_WORKERS, 257), MORVEL_ERROR_BAD_ARGUMENT);
  const Bytes small_old = version(0), small_new = version(3);
  write_file(at("old"), small_old);
  // Same size as the right old file, so begin and feed have nothing to object to and the failure
  // is left to the check of the contents.
  write_file(at("other"), random_bytes(small_old.size(), 99));
  const Bytes diff = diff_of(small_old, small_new);
  Applier applier;
  EXPECT_EQ(morvel_applier_set(applier.handle, MORVEL_APPLY_WORKERS, 257), MORVEL_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(morvel_applier_set(applier.handle, MORVEL_APPLY_WORKERS, 0), MORVEL_OK);
  std::size_t most = 0;
  ASSERT_EQ(morvel_applier_set_progress(applier.handle, count_threads, &most), MORVEL_OK);
  // The right old file, then another of its size: that fails at finish, and
  // no result is left.
  for (const char* old_name : {"old", "other"}) {
    SCOPED_TRACE(old_name);
    // Set back for each round, or the count from the first round would spoil the check for 0
    // before the second finish.
    most = 0;
    ASSERT_EQ(morvel_applier_begin(applier.handle, at(old_name).c_str(), at("fed").c_str()), MORVEL_OK);
    for (std::size_t at_byte = 0; at_byte < diff.size(); at_byte += 1000) {
      ASSERT_EQ(morvel_applier_feed(applier.handle, diff.data() + at_byte,
                                    std::min<std::size_t>(1000, diff.size() - at_byte)),
                MORVEL_OK);
    }
    // Still 0 means that progress was never called, since a single call would have stored at least
    // 1.
    EXPECT_EQ(most, 0u);  // nothing applied before finish
    if (std::string(old_name) == "old") {
      ASSERT_EQ(morvel_applier_finish(applier.handle), MORVEL_OK);
      EXPECT_EQ(most, before);
      EXPECT_EQ(read_file(at("fed")), small_new);
      // Makes room for the second round, whose last check needs the name to be free beforehand.
      std::filesystem::remove(at("fed"));
    } else {
      EXPECT_EQ(morvel_applier_finish(applier.handle), MORVEL_ERROR_CHECK_FAILED);
      EXPECT_FALSE(file_exists(at("fed")));
    }
  }
  // Only the result is left in the directory: the spool had no name.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"old", "other"}));
}

// The progress callback that holds the applying thread at a gate until the
// test opens it.
struct Gate {
  // Atomic because one thread writes while another may read: the callback runs on the applying
  // thread, and the test opens the gate from its own.
  std::atomic<bool> reached{false};
  std::atomic<bool> open{false};
};
void wait_at(void* user, int, std::uint64_t, std::uint64_t) {
  // Once the gate is open it stays open, so later reports pass straight through and just the first
  // one is held.
  Gate& gate = *static_cast<Gate*>(user);
  gate.reached = true;
  while (!gate.open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A second thread on a handle another thread is in a call on is refused at
// once: it never waits on the first (two finishes once hung, each joining
// the applying thread) and never takes its diff.
TEST_F(CApiFiles, ASecondThreadOnAHandleIsRefusedAtOnce) {
  const Bytes old_file = version(0), new_file = version(3);
  write_file(at("old"), old_file);
  const Bytes diff = diff_of(old_file, new_file);
  Applier applier;
  Gate gate;
  ASSERT_EQ(morvel_applier_set_progress(applier.handle, wait_at, &gate), MORVEL_OK);
  ASSERT_EQ(morvel_applier_begin(applier.handle, at("old").c_str(), at("fed").c_str()), MORVEL_OK);
  ASSERT_EQ(morvel_applier_feed(applier.handle, diff.data(), diff.size()), MORVEL_OK);
  // The first finish waits for the applying thread, held at the gate. While
  // the test's own calls hold the handle, it is refused too: it tries again.
  int first = MORVEL_ERROR_BAD_STATE;
  // It is safe to repeat the call on MORVEL_ERROR_BAD_STATE because the refusal changes nothing:
  // the diff stays with the handle until a finish gets through.
  std::thread finishing([&] {
    while ((first = morvel_applier_finish(applier.handle)) == MORVEL_ERROR_BAD_STATE) std::this_thread::yield();
  });
  // A limit for the wait below, so that a handle that never becomes busy fails the checks instead
  // of looping forever.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A harmless setting used as a probe. It succeeds while the handle is free and is refused as
  // soon as the other thread is inside finish, which is the state the checks below need.
  while (morvel_applier_set(applier.handle, MORVEL_APPLY_CHECK_OLD_FILE, 0) != MORVEL_ERROR_BAD_STATE &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // From here to the join the checks use EXPECT. A fatal check would return while the thread is
  // still joinable, and the destructor of std::thread then ends the program.
  EXPECT_EQ(morvel_applier_finish(applier.handle), MORVEL_ERROR_BAD_STATE);
  EXPECT_EQ(morvel_applier_feed(applier.handle, diff.data(), 1), MORVEL_ERROR_BAD_STATE);
  // Neither at("x") nor a diff of that name exists. The answer is still the state error and not
  // MORVEL_ERROR_CANNOT_OPEN, so the handle is checked before any file is opened.
  EXPECT_EQ(morvel_apply_files(applier.handle, at("old").c_str(), at("x").c_str(), at("y").c_str()),
            MORVEL_ERROR_BAD_STATE);

  // Has to come before the join: finish waits for the applying thread, which waits for the gate.
  gate.open = true;
  finishing.join();
  // A plain int is enough, as it is read only after the join, when the other thread has ended.
  EXPECT_EQ(first, MORVEL_OK);
  EXPECT_EQ(read_file(at("fed")), new_file);
  // Once the first call is over, the handle takes calls again.
  EXPECT_EQ(morvel_applier_set(applier.handle, MORVEL_APPLY_ROOM_RESERVE, 0), MORVEL_OK);
  EXPECT_EQ(morvel_applier_finish(applier.handle), MORVEL_ERROR_BAD_STATE);  // nothing being fed
}

TEST_F(CApiFiles, ChainsAndSignedDiffs) {
  char secret[112], pub[68], other_secret[112], other_pub[68];
  ASSERT_EQ(morvel_generate_keys(secret, sizeof secret, pub, sizeof pub), MORVEL_OK);
  ASSERT_EQ(morvel_generate_keys(other_secret, sizeof other_secret, other_pub, sizeof other_pub), MORVEL_OK);
  // The refusal must leave the buffers alone, for the pair made above is still used: secret signs
  // the diffs and pub checks them.
  EXPECT_EQ(morvel_generate_keys(secret, 100, pub, sizeof pub), MORVEL_ERROR_TOO_SMALL_BUFFER);

  Creator creator;
  ASSERT_EQ(morvel_creator_set_signing_key(creator.handle, secret), MORVEL_OK);
  // Two diffs of last year, one of this one.
  const int days[] = {364, 365, 2};
  // Round i makes the diff from version i to version i + 1 under the name of its day, so the three
  // only fit together in the order 364, 365, 2.
  for (int i = 0; i < 3; ++i) {
    write_file(at("a"), version(i));
    write_file(at("b"), version(i + 1));
    ASSERT_EQ(morvel_creator_set(creator.handle, MORVEL_CREATE_DAY, days[i]), MORVEL_OK);
    ASSERT_EQ(morvel_create_files(creator.handle, at("a").c_str(), at("b").c_str(),
                                  at("d." + std::to_string(days[i])).c_str()),
              MORVEL_OK);
  }
  // Cleared away so that the directory listings below show the chain's files and nothing else.
  std::filesystem::remove(at("a"));
  std::filesystem::remove(at("b"));
  write_file(at("db.000"), version(0));
  // Given in the wrong order on purpose: the result can be version 3 only if the call sorts them
  // itself. The strings are kept in an array of their own because paths points into them.
  const std::string names[] = {at("d.2"), at("d.365"), at("d.364")};
  const char* paths[] = {names[0].c_str(), names[1].c_str(), names[2].c_str()};
  // The star stands for the day in three digits, so the last diff, day 2, ends in db.002.
  const std::string pattern = at("db.*");

  Applier strict;
  // With a key registered, a diff has to be signed by it. These are signed by the other pair, so
  // the chain is refused.
  ASSERT_EQ(morvel_applier_add_public_key(strict.handle, other_pub), MORVEL_OK);
  char last[512];
  EXPECT_EQ(morvel_apply_chain(strict.handle, at("db.000").c_str(), pattern.c_str(), paths, 3, 10, last, sizeof last),
            MORVEL_ERROR_BAD_SIGNATURE);
  // All three diffs and the old file are still there: the refusal came before anything was applied
  // or removed.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d.2", "d.364", "d.365", "db.000"}));

  // Adds to the keys and does not replace them. A signature by one of the two is enough.
  ASSERT_EQ(morvel_applier_add_public_key(strict.handle, pub), MORVEL_OK);
  ASSERT_EQ(morvel_apply_chain(strict.handle, at("db.000").c_str(), pattern.c_str(), paths, 3, 10, last, sizeof last),
            MORVEL_OK);
  EXPECT_EQ(std::string(last), at("db.002"));
  // After success the diffs and the starting file are gone, as are the results in between; the
  // last result alone remains.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"db.002"}));
  EXPECT_EQ(read_file(at("db.002")), version(3));
}

// Every code that a small bad input brings about, through the interface.
// Not here: MORVEL_ERROR_IO and _OUT_OF_MEMORY (faults of the system),
// _TEXT_TOO_LONG (the interface sets no free text), _SHORT_OLD_FILE (an old
// file that shrinks while it is read) and _UNDECIDABLE_STEP (a crash in an
// update in place), which the library's own tests bring about.
TEST_F(CApiFiles, EachFailureHasItsCode) {
  const Bytes old_file = version(0, 20'000), new_file = version(2, 20'000);
  write_file(at("old"), old_file);
  write_file(at("new"), new_file);
  write_file(at("small"), Bytes{1, 2, 3, 4, 5});
  write_file(at("other"), random_bytes(20'000, 99));
  write_file(at("longer"), version(0, 20'001));
  // The diffs here are of day 93, so applying one with the pattern taken.* has to end at this very
  // name.
  write_file(at("taken.093"), Bytes{1});
  // A sparse file of 2 GiB: too large for a plain diff.
  {
    write_file(at("huge"), Bytes{});
    // Lengthens the empty file to 2^31 bytes without writing them.
    ASSERT_EQ(::truncate(at("huge").c_str(), std::int64_t{1} << 31), 0);
  }
  const Bytes second = diff_of(old_file, new_file);
  const Bytes plain = diff_of(old_file, new_file, MORVEL_FORM_PLAIN);
  Bytes damaged = second;
  // Flips a single bit in the middle and keeps the size, so the damage has to be found in the
  // contents.
  damaged[damaged.size() / 2] ^= 0x40;
  write_file(at("second.dif"), second);
  write_file(at("plain.dif"), plain);
  write_file(at("damaged.dif"), damaged);
  // Takes away the trailer's 4 bytes and 6 bytes of what stands before it.
  write_file(at("cut.dif"), Bytes(plain.begin(), plain.end() - 10));
  // Ends inside the day: the text length 0 is there, then one of the day's two bytes.
  write_file(at("header.dif"), Bytes{0, 93});
  write_file(at("opcode.dif"), DiffBytes(93, 20'000, 4).raw({7}).with_crc(0));
  // The position is 40000 * 65532 = 2621280000, above 2^31 = 2147483648.
  write_file(at("position.dif"), DiffBytes(93, 20'000, 65532).copy(1, 40000).with_crc(0));
  // Begins like a check text but does not go on like one. That is an error of its own and does not
  // pass as free text.
  write_file(at("text.dif"), DiffBytes(93, 20'000, 4, "XXH128 not quite").with_crc(0));

  // A new handle for each call, so no setting or failure carries over from one row to the next.
  const auto create = [&](int form, const char* old_name, const char* new_name, const char* diff_name) {
    Creator creator;
    morvel_creator_set(creator.handle, MORVEL_CREATE_FORM, form);
    return morvel_create_files(creator.handle, at(old_name).c_str(), at(new_name).c_str(), at(diff_name).c_str());
  };
  // A bound of 0 and a null key leave the setting untouched. All calls share one result name, so a
  // single check at the end covers them.
  const auto apply = [&](const char* old_name, const char* diff_name, std::int64_t bound = 0,
                         const char* key = nullptr) {
    Applier applier;
    if (bound != 0) morvel_applier_set(applier.handle, MORVEL_APPLY_SIZE_BOUND, bound);
    if (key != nullptr) morvel_applier_add_public_key(applier.handle, key);
    return morvel_apply_files(applier.handle, at(old_name).c_str(), at(diff_name).c_str(), at("result").c_str());
  };
  char secret[112], pub[68];
  ASSERT_EQ(morvel_generate_keys(secret, sizeof secret, pub, sizeof pub), MORVEL_OK);

  // The member got holds the code a call has already returned: the calls run while the table is
  // being built, in the order of the rows, before the loop compares anything.
  struct Case {
    const char* what;
    int code;
    int got;
  };
  Creator creator;
  Applier applier;
  // The array holds a bare pointer into second_name, which therefore has to live as long as the
  // table is being built.
  const char* chain[] = {nullptr};
  const std::string second_name = at("second.dif");
  chain[0] = second_name.c_str();
  // The rows share files, so a failing call must not use them up. The chain that finds its result
  // name taken has to leave second.dif in place, because rows behind it apply the same diff and
  // expect other codes than MORVEL_ERROR_CANNOT_OPEN.
  const Case cases[] = {
      {"old file missing", MORVEL_ERROR_CANNOT_OPEN, create(MORVEL_FORM_SECOND, "gone", "new", "x.dif")},
      {"diff in a missing directory", MORVEL_ERROR_CANNOT_CREATE, create(MORVEL_FORM_SECOND, "old", "new", "no/x")},
      {"plain: old file too small", MORVEL_ERROR_OLD_TOO_SMALL, create(MORVEL_FORM_PLAIN, "small", "new", "x.dif")},
      {"plain: new file too small", MORVEL_ERROR_NEW_TOO_SMALL, create(MORVEL_FORM_PLAIN, "old", "small", "x.dif")},
      {"plain: old file of 2 GiB", MORVEL_ERROR_TOO_LARGE, create(MORVEL_FORM_PLAIN, "huge", "new", "x.dif")},
      {"old file of another size", MORVEL_ERROR_WRONG_OLD_SIZE, apply("longer", "second.dif")},
      {"plain diff cut short", MORVEL_ERROR_SHORT_DIFF, apply("old", "cut.dif")},
      {"undefined opcode", MORVEL_ERROR_UNDEFINED_OPCODE, apply("old", "opcode.dif")},
      {"copy beyond 2 GiB", MORVEL_ERROR_BAD_COPY_POSITION, apply("old", "position.dif")},
      {"beyond the size bound", MORVEL_ERROR_SIZE_BOUND, apply("old", "plain.dif", 100)},
      {"another old file", MORVEL_ERROR_CHECK_FAILED, apply("other", "second.dif")},
      {"result name taken", MORVEL_ERROR_RENAME_FAILED,
       morvel_apply_chain(applier.handle, at("old").c_str(), at("taken.*").c_str(), chain, 1, 93, nullptr, 0)},
      {"damaged second form", MORVEL_ERROR_DAMAGED_DIFF, apply("old", "damaged.dif")},
      {"diff cut in its header", MORVEL_ERROR_SHORT_HEADER, apply("old", "header.dif")},
      {"unknown parameter", MORVEL_ERROR_BAD_ARGUMENT, morvel_creator_set(creator.handle, 77, 1)},
      {"day 367", MORVEL_ERROR_BAD_ARGUMENT, morvel_creator_set(creator.handle, MORVEL_CREATE_DAY, 367)},
      {"no secret key", MORVEL_ERROR_BAD_ARGUMENT, morvel_creator_set_signing_key(creator.handle, pub)},
      {"null name", MORVEL_ERROR_BAD_ARGUMENT, morvel_create_files(creator.handle, nullptr, "b", "c")},
      {"damaged check text", MORVEL_ERROR_BAD_CHECK_TEXT, apply("old", "text.dif")},
      {"unsigned diff", MORVEL_ERROR_BAD_SIGNATURE, apply("old", "second.dif", 0, pub)},
      {"fed before begun", MORVEL_ERROR_BAD_STATE, morvel_applier_feed(applier.handle, "x", 1)},
      {"finished before begun", MORVEL_ERROR_BAD_STATE, morvel_applier_finish(applier.handle)},
      {"reserve below -1", MORVEL_ERROR_BAD_ARGUMENT,
       morvel_applier_set(applier.handle, MORVEL_APPLY_ROOM_RESERVE, -2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.code) << c.what << ": " << morvel_error_name(c.got);
  }
  // No failing call may leave a result or a diff behind under the names they shared.
  EXPECT_FALSE(file_exists(at("result")));
  EXPECT_FALSE(file_exists(at("x.dif")));

  // The handle names the file concerned and the system's reason.
  Creator named;
  EXPECT_EQ(morvel_create_files(named.handle, at("gone").c_str(), at("new").c_str(), at("x.dif").c_str()),
            MORVEL_ERROR_CANNOT_OPEN);
  // Three names went into the call; the handle gives back the one that failed, as the caller
  // spelled it.
  EXPECT_EQ(std::string(morvel_creator_error_file(named.handle)), at("gone"));
  EXPECT_EQ(morvel_creator_error_errno(named.handle), ENOENT);
}

}  // namespace
}  // namespace morvel_core::test
