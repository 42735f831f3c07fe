// The programs' tables of the library's failures: a row for every code, in
// the order of the codes' values, so that a code added to the library
// without a row fails here rather than slipping through as some other
// message.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "applier_failures.h"
#include "creator_failures.h"
#include "morvel/error.h"

namespace morvel {

using namespace morvel::cli;
namespace {

// How many codes the library has: it words each one, and none past the last.
std::size_t library_codes() {
  std::size_t count = 0;
  while (std::string(Error(static_cast<Errc>(count)).what()) != "unknown error") ++count;
  return count;
}

TEST(FailureTables, EveryCodeHasItsRowInEachProgram) {
  const std::size_t codes = library_codes();
  ASSERT_GT(codes, 0u);
  ASSERT_EQ(std::size(kCreatorFailures), codes);
  ASSERT_EQ(std::size(kApplierFailures), codes);
  for (std::size_t value = 0; value < codes; ++value) {
    const auto code = static_cast<Errc>(value);
    SCOPED_TRACE(Error(code).what());
    EXPECT_EQ(kCreatorFailures[value].code, code);
    EXPECT_EQ(kApplierFailures[value].code, code);
    EXPECT_EQ(creator_failure(code).code, code);
    EXPECT_EQ(applier_failure(code).code, code);
  }
}

TEST(FailureTables, ExitCodesAreThoseTheProgramsDocument) {
  // morvel ends every failure with 1; ostrid tells whose fault it was.
  for (const CreatorFailure& row : kCreatorFailures) EXPECT_EQ(row.exit_code, 1);
  struct Case {
    Errc code;
    FileRole role;
    int exit_code;
  };
  const Case cases[] = {
      {Errc::cannot_open, FileRole::diff, ostrid_exit::kUserError},
      {Errc::wrong_old_size, FileRole::old_file, ostrid_exit::kWrongOldFile},
      {Errc::check_failed, FileRole::result, ostrid_exit::kUserError},
      {Errc::damaged_diff, FileRole::diff, ostrid_exit::kFaultyDiff},
      {Errc::bad_signature, FileRole::diff, ostrid_exit::kFaultyDiff},
      {Errc::out_of_memory, FileRole::unknown, ostrid_exit::kOutOfMemory},
      // A failed read or write: by the role of the file that failed.
      {Errc::io_error, FileRole::old_file, ostrid_exit::kWrongOldFile},
      {Errc::io_error, FileRole::diff, ostrid_exit::kFaultyDiff},
      {Errc::io_error, FileRole::result, ostrid_exit::kUserError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Error(c.code, c.role).what());
    const ApplierFailure row = applier_failure(c.code);
    EXPECT_EQ(row.exit_code == kExitByRole ? exit_code_for_role(c.role) : row.exit_code, c.exit_code);
  }
}

}  // namespace
}  // namespace morvel
