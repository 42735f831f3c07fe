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
#include "morvel_core/error.h"

namespace morvel_core {

using namespace morvel_core::cli;
namespace {

TEST(FailureTables, EveryCodeHasItsRowInEachProgram) {
  // The rows follow the list of errors (morvel_errors.h), one for each.
  ASSERT_EQ(std::size(kCreatorFailures), std::size(kAllErrc));
  ASSERT_EQ(std::size(kApplierFailures), std::size(kAllErrc));
  for (std::size_t index = 0; index < std::size(kAllErrc); ++index) {
    const Errc code = kAllErrc[index];
    SCOPED_TRACE(Error(code).what());
    EXPECT_NE(std::string(Error(code).what()), "unknown error");
    EXPECT_EQ(kCreatorFailures[index].code, code);
    EXPECT_EQ(kApplierFailures[index].code, code);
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
}  // namespace morvel_core
