// The tool against real servers where the version table's content, or the state of the
// process, decides that a run must be refused or must fail.
#include <gtest/gtest.h>

#include "integration/driver_fixture.h"

namespace driver_testing {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CommandRefusals : public DialectTest {};

TEST_P(CommandRefusals, AVersionTableWithTwoRowsIsRefusedAndLeftAsItIs) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"force", "2131"}).status, 0);
  db.exec("INSERT INTO schema_migrations (version, dirty) VALUES (2100, false)");
  for (const auto& command : std::vector<std::vector<std::string>>{{"version"}, {"up"}, {"down"}}) {
    auto run = db.migrate(command);
    EXPECT_EQ(run.status, 1) << command[0] << ": " << run.err;
    EXPECT_EQ(run.out, "") << command[0];
    EXPECT_TRUE(contains(run.err, " holds more than one row: it must hold one; remove the wrong rows by hand, "
                                  "nothing was changed\n"))
        << run.err;
  }
  EXPECT_EQ(versionRows(db), "2100/false,2131/false");
}

INSTANTIATE_TEST_SUITE_P(Dialects, CommandRefusals, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

}  // namespace
}  // namespace driver_testing
