// Several version marks sent in one flight (a pipeline on PostgreSQL, one multi-statement text
// on MySQL) end exactly where the same marks written one by one end: the marks before a failing
// one stay committed, the failing one and those after it leave nothing, and the failure's text
// is the one the single write gives.
#include <gtest/gtest.h>

#include "support/driver_fixture.h"

namespace driver_testing {
namespace {

// The version table refuses the row of version 7.
void refuseSeven(const ScratchDatabase& db) {
  if (db.dialect() == Dialect::postgres) {
    db.exec(
        "CREATE FUNCTION refuse_seven() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.version = 7 THEN RAISE EXCEPTION 'version 7 refused'; END IF; RETURN NEW; END $$; "
        "CREATE TRIGGER refuse_seven BEFORE INSERT ON schema_migrations FOR EACH ROW EXECUTE FUNCTION refuse_seven()");
  } else {
    db.exec(
        "CREATE TRIGGER refuse_seven BEFORE INSERT ON `schema_migrations` FOR EACH ROW BEGIN "
        "IF NEW.version = 7 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'version 7 refused'; END IF; END");
  }
}

kovrin::VersionMark mark(int64_t version, bool dirty) { return kovrin::VersionMark::of(version, dirty); }

class VersionWriteFlight : public DialectTest {};

TEST_P(VersionWriteFlight, AFailingMarkStopsTheFlightWhereSingleWritesStop) {
  ScratchDatabase db(GetParam());
  auto d = openOn(db);
  refuseSeven(db);
  ASSERT_FALSE(d->writeVersion(3, false));
  const std::string single = d->writeVersion(7, true).text();
  ASSERT_NE(single.find("version 7 refused"), std::string::npos) << single;
  EXPECT_EQ(versionRows(db), "3/false");

  struct Case {
    const char* name;
    std::vector<kovrin::VersionMark> marks;
    const char* rows;  // the table afterwards
  } cases[] = {
      {"the clean mark commits, the next dirty mark fails", {mark(5, false), mark(7, true)}, "5/false"},
      {"the first mark fails, the one after it never runs", {mark(7, true), mark(8, false)}, "5/false"},
      {"an emptying mark, then a failing one", {mark(-1, false), mark(7, true)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kovrin::Error failure = d->writeVersions(c.marks);
    EXPECT_EQ(failure.text(), single);
    EXPECT_EQ(versionRows(db), c.rows);
    // The connection is usable afterwards: no transaction is left open.
    ASSERT_FALSE(d->writeVersion(5, false));
    EXPECT_EQ(versionRows(db), "5/false");
  }
  ASSERT_FALSE(d->writeVersions({mark(6, false), mark(8, true)}));
  EXPECT_EQ(versionRows(db), "8/true");
}

INSTANTIATE_TEST_SUITE_P(BothServers, VersionWriteFlight, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

}  // namespace
}  // namespace driver_testing
