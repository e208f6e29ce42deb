// The versions of 2111 to 2131 that rewrite or add rows: the inventory rewrite of 2125,
// the payment numbering of 2129, the UTC conversion of 2131 and the guarded setting
// inserts of 2117 and 2130.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stepper.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

std::string q(Dialect d, const std::string& sql) {
  // Statements below are written with back-quotes; PostgreSQL gets double quotes.
  if (d == Dialect::mysql) return sql;
  std::string out = sql;
  for (auto& c : out)
    if (c == '`') c = '"';
  return out;
}

class LateData : public ::testing::TestWithParam<Dialect> {};

TEST_P(LateData, InventoryZeroBecomesUnlimitedAndBack) {
  const Dialect d = GetParam();
  ScratchDatabase db(d);
  Stepper steps(db);
  steps.upTo(2124);
  struct Plan {
    const char* name;
    int before, afterUp, afterDown;
  };
  // The rollback cannot tell a -1 written by 2125 from one that was there before it.
  const std::vector<Plan> plans = {{"zero", 0, -1, 0}, {"unlimited", -1, -1, 0}, {"five", 5, 5, 5}};
  for (const auto& p : plans)
    db.exec(q(d, "INSERT INTO `subscribe` (`name`, `inventory`) VALUES ('" + std::string(p.name) + "', " +
                     std::to_string(p.before) + ")"));
  auto inventory = [&](const char* name) {
    return db.scalar(q(d, std::string("SELECT `inventory` FROM `subscribe` WHERE `name` = '") + name + "'"));
  };
  ASSERT_FALSE(steps.step(1));
  for (const auto& p : plans) EXPECT_EQ(inventory(p.name), std::to_string(p.afterUp)) << p.name;
  ASSERT_FALSE(steps.step(-1));
  for (const auto& p : plans) EXPECT_EQ(inventory(p.name), std::to_string(p.afterDown)) << p.name;
  // A plan written later without an inventory still gets the column's default.
  ASSERT_FALSE(steps.step(1));
  db.exec(q(d, "INSERT INTO `subscribe` (`name`) VALUES ('later')"));
  EXPECT_EQ(inventory("later"), "0");
}

TEST_P(LateData, PaymentMethodsAreNumberedByIdOnlyWhereUnsorted) {
  const Dialect d = GetParam();
  ScratchDatabase db(d);
  Stepper steps(db);
  steps.upTo(2128);
  db.exec(q(
      d, "INSERT INTO `payment` (`id`, `name`, `platform`, `config`, `token`) VALUES (7, 'Card', 'stripe', '', 't7')"));
  ASSERT_FALSE(steps.step(1));
  auto sorts = [&] {
    std::string s;
    for (auto& r : db.query(q(d, "SELECT `id`, `sort` FROM `payment` ORDER BY `id`")))
      s += r[0].value_or("") + ":" + r[1].value_or("") + " ";
    return s;
  };
  EXPECT_EQ(sorts(), "-1:-1 7:7 ");

  // Running the file again renumbers only rows still at 0.
  db.exec(q(d, "UPDATE `payment` SET `sort` = 3 WHERE `id` = 7"));
  db.exec(
      q(d, "INSERT INTO `payment` (`id`, `name`, `platform`, `config`, `token`) VALUES (9, 'Cash', 'cash', '', 't9')"));
  EXPECT_EQ(sorts(), "-1:-1 7:3 9:0 ");
  ASSERT_FALSE(steps.rerunUp(2129));
  EXPECT_EQ(sorts(), "-1:-1 7:3 9:9 ");
}

TEST_P(LateData, GuardedSettingInsertsRunTwice) {
  const Dialect d = GetParam();
  ScratchDatabase db(d);
  Stepper steps(db);
  steps.upTo(2117);
  auto setting = [&](const char* key) {
    std::string s;
    for (auto& r : db.query(q(d, std::string("SELECT `category`, `value` FROM `system` WHERE `key` = '") + key + "'")))
      s += r[0].value_or("") + "=" + r[1].value_or("") + ";";
    return s;
  };
  const std::string customData = "site={\n  \"kr_website_id\": \"\"\n};";
  EXPECT_EQ(setting("CustomData"), customData);
  ASSERT_FALSE(steps.rerunUp(2117));
  EXPECT_EQ(setting("CustomData"), customData);
  // Its down file is the same insert: an operator's value stays, a missing row comes back.
  db.exec(q(d, "UPDATE `system` SET `value` = '{}' WHERE `key` = 'CustomData'"));
  ASSERT_FALSE(steps.step(-1));
  EXPECT_EQ(setting("CustomData"), "site={};");
  db.exec(q(d, "DELETE FROM `system` WHERE `key` = 'CustomData'"));
  ASSERT_FALSE(steps.rerunDown(2117));
  EXPECT_EQ(setting("CustomData"), customData);

  steps.force(2117);
  steps.upTo(2130);
  EXPECT_EQ(setting("ShowTutorial"), "subscribe=true;");
  ASSERT_FALSE(steps.rerunUp(2130));
  EXPECT_EQ(setting("ShowTutorial"), "subscribe=true;");
  // The rollback deletes the row whatever its value; applying again brings back "true".
  db.exec(q(d, "UPDATE `system` SET `value` = 'false' WHERE `key` = 'ShowTutorial'"));
  ASSERT_FALSE(steps.step(-1));
  EXPECT_EQ(setting("ShowTutorial"), "");
  ASSERT_FALSE(steps.rerunDown(2130));
  EXPECT_EQ(setting("ShowTutorial"), "");
  steps.force(2129);
  ASSERT_FALSE(steps.step(1));
  EXPECT_EQ(setting("ShowTutorial"), "subscribe=true;");
}

TEST_P(LateData, AGuardedSettingInsertFailsOnItsKeyUnderAnotherCategory) {
  const Dialect d = GetParam();
  ScratchDatabase db(d);
  Stepper steps(db);
  steps.upTo(2129);
  db.exec(q(d,
            "INSERT INTO `system` (`category`, `key`, `value`, `type`, `desc`) "
            "VALUES ('site', 'ShowTutorial', 'x', 'string', 'moved')"));
  EXPECT_TRUE(steps.step(1).failed());
  EXPECT_EQ(steps.mark(), (VersionMark{2130, true}));
}

INSTANTIATE_TEST_SUITE_P(Dialects, LateData, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

// 2131 in PostgreSQL: stored wall-clock times are read as UTC, and rolled back to UTC
// wall-clock times at millisecond precision, whatever time zone the tool's session has.
// The zone reaches the tool's connection as the database's default.
class ReportedAtInUtc : public ::testing::TestWithParam<const char*> {};

TEST_P(ReportedAtInUtc, ConversionBothWaysIgnoresTheSessionZone) {
  ScratchDatabase db(Dialect::postgres);
  {
    Stepper steps(db);
    steps.upTo(2130);
  }
  db.exec("INSERT INTO servers (name, last_reported_at) VALUES ('a', '2025-01-01 08:00:00.123'), ('b', NULL)");
  db.exec("ALTER DATABASE \"" + db.name() + "\" SET timezone TO '" + GetParam() + "'");
  const char* instants =
      "SELECT name || '=' || COALESCE(to_char(last_reported_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US'), "
      "'null') "
      "FROM servers ORDER BY name";
  auto column = [&] {
    std::string s;
    for (auto& r : db.query(instants)) s += r[0].value_or("") + " ";
    return s + db.scalar(
                     "SELECT data_type FROM information_schema.columns WHERE table_name = 'servers' "
                     "AND column_name = 'last_reported_at'")
                   .value_or("");
  };

  ASSERT_EQ(db.migrate({"up"}).status, 0);
  EXPECT_EQ(column(), "a=2025-01-01 08:00:00.123000 b=null timestamp with time zone");
  // Microseconds are kept while the column is timestamptz.
  db.exec("UPDATE servers SET last_reported_at = '2025-01-01 08:00:00.1236+00' WHERE name = 'a'");
  EXPECT_EQ(column(), "a=2025-01-01 08:00:00.123600 b=null timestamp with time zone");
  // The file run again over a timestamptz column leaves the instants alone.
  ASSERT_EQ(db.migrate({"force", "2130"}).status, 0);
  ASSERT_EQ(db.migrate({"up"}).status, 0);
  EXPECT_EQ(column(), "a=2025-01-01 08:00:00.123600 b=null timestamp with time zone");

  // Back to the UTC wall clock, rounded to the millisecond.
  ASSERT_EQ(db.migrate({"down"}).status, 0);
  auto stored = [&] {
    return db.scalar("SELECT to_char(last_reported_at, 'YYYY-MM-DD HH24:MI:SS.US') FROM servers WHERE name = 'a'");
  };
  EXPECT_EQ(stored(), "2025-01-01 08:00:00.124000");
  EXPECT_EQ(db.scalar("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                      "WHERE attrelid = 'servers'::regclass AND attname = 'last_reported_at'"),
            "timestamp(3) without time zone");
  // And the down file run again over a timestamp(3) column leaves the wall clock alone.
  ASSERT_EQ(db.migrate({"force", "2131"}).status, 0);
  ASSERT_EQ(db.migrate({"down"}).status, 0);
  EXPECT_EQ(stored(), "2025-01-01 08:00:00.124000");
}

INSTANTIATE_TEST_SUITE_P(Zones, ReportedAtInUtc, ::testing::Values("UTC", "Asia/Tokyo", "America/New_York"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(ReportedAtInMysql, TheDatetimeColumnIsLeftAsItIs) {
  ScratchDatabase db(Dialect::mysql);
  {
    Stepper steps(db);
    steps.upTo(2130);
  }
  db.exec("INSERT INTO servers (name, last_reported_at) VALUES ('a', '2025-01-01 08:00:00.123')");
  ASSERT_EQ(db.migrate({"up"}).status, 0);
  EXPECT_EQ(db.scalar("SELECT last_reported_at FROM servers"), "2025-01-01 08:00:00.123");
  ASSERT_EQ(db.migrate({"down"}).status, 0);
  EXPECT_EQ(db.scalar("SELECT last_reported_at FROM servers"), "2025-01-01 08:00:00.123");
  EXPECT_EQ(db.migrate({"version"}).out, "version=2130 dirty=false\n");
}

}  // namespace
}  // namespace kovrin::testing
