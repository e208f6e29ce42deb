// What versions 2003 to 2110 do to rows: tables emptied or dropped with their rows,
// defaults that existing and new rows receive, and settings inserted beside existing ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/stepped_database.h"

namespace kovrin::testing::early {
namespace {

using Names = std::vector<std::string>;

// Checks what a migration does to stored rows by stopping at the version before it, writing rows
// with plain SQL, stepping over it and reading the rows back. SteppedDatabase carries the state:
// upTo sets the starting layout, so it has to come before the inserts, and step(1) or step(-1)
// then runs the up or down file. An Error that tests false means success, hence ASSERT_FALSE
// around each step. EarlyData takes the dialect alone, while the settings tests further down
// combine the dialect with a table of cases.
class EarlyData : public ::testing::TestWithParam<Dialect> {};

// The seven log tables of 2104 with one row each, as an insert per table.
std::vector<std::pair<std::string, std::string>> logRows(const SteppedDatabase& s) {
  // Each second string starts with its own column list, so "INSERT INTO " plus the table name plus
  // the string is a whole statement. The same strings are used before the up file and after the
  // down file, so both layouts must accept them. "to" is a reserved word in both dialects and has
  // to be quoted.
  return {
      {"user_balance_log", "(user_id, amount, type, balance) VALUES (1, 100, 1, 100)"},
      {"user_commission_log", "(user_id, amount) VALUES (1, 5)"},
      {"user_gift_amount_log", "(user_id, type, amount, balance) VALUES (1, 1, 10, 10)"},
      {"user_login_log", "(user_id, login_ip, user_agent) VALUES (1, '127.0.0.1', 'curl')"},
      {"user_reset_subscribe_log", "(user_id, type, user_subscribe_id) VALUES (1, 1, 1)"},
      {"user_subscribe_log",
       "(user_id, user_subscribe_id, token, ip, user_agent) VALUES (1, 1, 't', '127.0.0.1', 'c')"},
      {"message_log", "(" + s.q("to") + ") VALUES ('a@example.com')"},
  };
}

TEST_P(EarlyData, Version2104DropsLogRowsAndItsDownRecreatesEmptyTables) {
  SteppedDatabase s(GetParam());
  s.upTo(2103);
  const auto rows = logRows(s);
  // Without these rows, the zero counts after the rollback would not show that the old content is
  // gone.
  for (const auto& [table, values] : rows) s.db.exec("INSERT INTO " + s.q(table) + " " + values);

  ASSERT_FALSE(s.step(1));
  for (const auto& [table, values] : rows) EXPECT_FALSE(s.tableExists(table)) << table;
  EXPECT_EQ(s.rowCount("system_logs"), 0);
  // The table was just found empty, so the select below, which has no WHERE, can only read this
  // row. It leaves out date, which must come back as NULL.
  s.db.exec("INSERT INTO " + s.q("system_logs") + " (" + s.q("type") + ", object_id, content) VALUES (6, 1, 'login')");
  EXPECT_EQ(s.db.scalar("SELECT " + s.q("date") + " FROM system_logs"), std::nullopt);

  ASSERT_FALSE(s.step(-1));
  for (const auto& [table, values] : rows) {
    // This stops the test at a missing table, because the count and the insert below need it.
    ASSERT_TRUE(s.tableExists(table)) << table;
    EXPECT_EQ(s.rowCount(table), 0) << table;
    // The recreated tables take rows again as their layout allows.
    s.db.exec("INSERT INTO " + s.q(table) + " " + values);
  }
  EXPECT_FALSE(s.tableExists("system_logs"));
}

TEST_P(EarlyData, Version2003KeepsTheSeededPaymentAndRefillsAfterRollback) {
  SteppedDatabase s(GetParam());
  s.upTo(2);
  // Naming the columns keeps their order fixed, so the same query can be compared before and after
  // the up file.
  const std::string balance =
      "SELECT id, name, platform, description, icon, domain, config, fee_mode, fee_percent, fee_amount, " +
      s.q("enable") + ", token FROM payment WHERE id = -1";
  const auto seeded = s.db.query(balance);
  ASSERT_EQ(seeded.size(), 1u);
  // The order is written without payment_id and gets its final value only after the column has
  // been dropped and added again.
  s.db.exec("INSERT INTO " + s.q("order") + " (order_no) VALUES ('A1')");

  ASSERT_FALSE(s.step(1));
  EXPECT_EQ(s.db.query(balance), seeded);

  ASSERT_FALSE(s.step(-1));  // drops payment_id, platform, description and token with their values
  // This runs on the rolled back layout, which has mark but no platform, description or token.
  s.db.exec("INSERT INTO payment (id, name, mark, config) VALUES (10, 'Card', 'old mark', '{}')");
  ASSERT_FALSE(s.step(1));
  // Order A1 was there before payment_id was added again, so the -1 is the new column's default
  // filled into an existing row.
  EXPECT_EQ(s.db.scalar("SELECT payment_id FROM " + s.q("order") + " WHERE order_no = 'A1'"), "-1");
  // The two rows are the seeded payment with id -1 and Card with id 10. Even the seeded one has
  // lost its platform, description and token for good.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payment WHERE platform = '' AND description IS NULL AND token IS NULL"), 2);
  const Names columns = s.columns("payment");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "mark"), 0);
  // The unique key on token did not come back.
  s.db.exec("UPDATE payment SET token = 'same'");
  // With a unique key on token, the update would have failed at the second row.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM payment WHERE token = 'same'"), 2);
}

TEST_P(EarlyData, Version2004EmptiesRuleGroupsAndLimitsNames) {
  SteppedDatabase s(GetParam());
  s.upTo(2003);
  s.db.exec("INSERT INTO server_rule_group (name) VALUES ('before 2004')");
  ASSERT_FALSE(s.step(1));
  EXPECT_EQ(s.rowCount("server_rule_group"), 0);
  // A name of 64 characters just fits. One of 65 is refused, which exec reports by throwing.
  s.db.exec("INSERT INTO server_rule_group (name) VALUES ('" + std::string(64, 'n') + "')");
  EXPECT_THROW(s.db.exec("INSERT INTO server_rule_group (name) VALUES ('" + std::string(65, 'm') + "')"),
               std::runtime_error);
}

TEST_P(EarlyData, NewRowsGetTheDefaultsOf2006And2007) {
  SteppedDatabase s(GetParam());
  s.upTo(2007);
  s.db.exec("INSERT INTO user_reset_subscribe_log (user_id, " + s.q("type") + ", user_subscribe_id) VALUES (1, 3, 2)");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM user_reset_subscribe_log WHERE created_at IS NOT NULL AND order_no IS NULL"),
            1);
  s.db.exec("INSERT INTO server_rule_group (name) VALUES ('g')");
  auto row = s.db.query("SELECT " + s.q("default") + ", " + s.q("type") + " FROM server_rule_group");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], s.boolText(false));
  EXPECT_EQ(row[0][1], "");
}

TEST_P(EarlyData, Version2106RollbackFillsServerColumnsWithEmptyText) {
  SteppedDatabase s(GetParam());
  s.upTo(2105);
  s.db.exec("INSERT INTO subscribe (name, server, server_group) VALUES ('old plan', '1,2', '3')");
  ASSERT_FALSE(s.step(1));
  // The old plan's '1,2' and '3' are not carried over: nodes and node_tags start empty.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM subscribe WHERE nodes = '' AND node_tags = ''"), 1);
  ASSERT_FALSE(s.step(-1));
  s.db.exec("INSERT INTO subscribe (name) VALUES ('new plan')");
  // Both plans count: the old one, whose server values were lost on the way up, and the new one,
  // which gets the defaults.
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM subscribe WHERE server = '' AND server_group = ''"), 2);
}

TEST_P(EarlyData, Versions2108And2109FillExistingRows) {
  SteppedDatabase s(GetParam());
  s.upTo(2107);
  s.db.exec("INSERT INTO " + s.q("user") + " (password) VALUES ('hash')");
  s.db.exec("INSERT INTO nodes (name) VALUES ('n1')");
  // One call applies 2108 and 2109 together, so the user and n1 both exist before their new
  // columns do.
  ASSERT_FALSE(s.step(2));
  auto user = s.db.query("SELECT referral_percentage, only_first_purchase FROM " + s.q("user"));
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0][0], "0");
  EXPECT_EQ(user[0][1], s.boolText(true));
  s.db.exec("INSERT INTO nodes (name) VALUES ('n2')");
  // n1 was filled by the migration and n2 by the column defaults, so both must match. PostgreSQL
  // cannot compare a boolean with the integer 1, hence the two literals.
  EXPECT_EQ(
      s.count("SELECT COUNT(*) FROM nodes WHERE sort = 0 AND enabled = " + std::string(s.isPostgres() ? "true" : "1")),
      2);
}

INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlyData, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return dialectLabel(info.param); });

// ---- settings rows of 2102 and 2107 -----------------------------------------

struct SettingRow {
  // The id is text because it is pasted unquoted into the INSERT and compared with query results.
  // An existing row therefore needs a real number here, while an expected row may leave it empty.
  std::string id, category, key, value;
};

struct SettingsCase {
  const char* name;
  uint64_t before;                     // the version at which the existing row is written
  std::optional<SettingRow> existing;  // written with an explicit id
  std::vector<SettingRow> expected;    // rows of these keys afterwards (id "" = not checked)
  std::vector<std::string> absent;     // keys that must not be there afterwards
  bool nextIdFollowsHighest;           // false where skipped rows or an operator's id leave a gap
};

// A taken id and a taken key each block only their own row. With 42 in use, UserAgentLimit is
// skipped and UserAgentList still gets 43. A key counts as taken even under another category, as
// "site" shows.
const SettingsCase kSettings[] = {
    {"Fresh2102",
     2101,
     std::nullopt,
     {{"42", "subscribe", "UserAgentLimit", "false"}, {"43", "subscribe", "UserAgentList", ""}},
     {},
     true},
    {"IdTakenFor2102",
     2101,
     SettingRow{"42", "site", "Other", "x"},
     {{"42", "site", "Other", "x"}, {"43", "subscribe", "UserAgentList", ""}},
     {"UserAgentLimit"},
     true},
    {"KeyTakenFor2102",
     2101,
     SettingRow{"100", "site", "UserAgentLimit", "true"},
     {{"100", "site", "UserAgentLimit", "true"}, {"43", "subscribe", "UserAgentList", ""}},
     {},
     true},
    {"Fresh2107", 2106, std::nullopt, {{"44", "log", "AutoClear", "true"}, {"45", "log", "ClearDays", "7"}}, {}, true},
    {"KeyTakenFor2107",
     2106,
     SettingRow{"90", "site", "ClearDays", "30"},
     {{"", "log", "AutoClear", "true"}, {"90", "site", "ClearDays", "30"}},
     {},
     false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingsCase.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class EarlySettingsInsert : public ::testing::TestWithParam<std::tuple<Dialect, SettingsCase>> {};

TEST_P(EarlySettingsInsert, SkipsTakenRowsAndKeepsTheOthers) {
  const auto [dialect, c] = GetParam();
  SteppedDatabase s(dialect);
  s.upTo(c.before);
  const std::string sys = s.q("system");
  const std::string cols =
      "(id, category, " + s.q("key") + ", " + s.q("value") + ", " + s.q("type") + ", " + s.q("desc") + ")";
  if (c.existing)
    s.db.exec("INSERT INTO " + sys + " " + cols + " VALUES (" + c.existing->id + ", '" + c.existing->category + "', '" +
              c.existing->key + "', '" + c.existing->value + "', 'string', 'operator row')");
  // Counted after the operator's row is written, so the later difference comes from the migration
  // alone.
  const long rowsBefore = s.rowCount("system");

  ASSERT_FALSE(s.step(1));
  long added = 0;
  for (const SettingRow& want : c.expected) {
    auto got = s.db.query("SELECT id, category, " + s.q("value") + " FROM " + sys + " WHERE " + s.q("key") + " = '" +
                          want.key + "'");
    // The search is by key without category, so a second row beside the operator's would show
    // here.
    ASSERT_EQ(got.size(), 1u) << want.key;
    if (!want.id.empty()) {
      EXPECT_EQ(got[0][0], want.id) << want.key;
    }
    EXPECT_EQ(got[0][1], want.category) << want.key;
    EXPECT_EQ(got[0][2], want.value) << want.key;
    // The operator's own row is already in rowsBefore. IdTakenFor2102 expects two rows but adds
    // one, while Fresh2102 adds two.
    if (!c.existing || c.existing->key != want.key) ++added;
  }
  EXPECT_EQ(s.rowCount("system"), rowsBefore + added);
  for (const std::string& key : c.absent)
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM " + sys + " WHERE " + s.q("key") + " = '" + key + "'"), 0) << key;
  if (!c.nextIdFollowsHighest) return;

  // A setting written without an id takes the next one above the highest.
  const long highest = s.count("SELECT MAX(id) FROM " + sys);
  // The highest id is read first, since Probe itself becomes the highest. In KeyTakenFor2102 that
  // is 100, so Probe must get 101.
  s.db.exec("INSERT INTO " + sys + " (category, " + s.q("key") + ", " + s.q("value") + ", " + s.q("type") + ", " +
            s.q("desc") + ") VALUES ('site', 'Probe', '', 'string', 'probe')");
  EXPECT_EQ(s.count("SELECT id FROM " + sys + " WHERE " + s.q("key") + " = 'Probe'"), highest + 1);
}

std::string settingsName(const ::testing::TestParamInfo<std::tuple<Dialect, SettingsCase>>& info) {
  // GoogleTest accepts only letters, digits and underscores here, so case names must keep to them
  // and stay unique.
  return dialectLabel(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EvolutionEarly, EarlySettingsInsert,
                         ::testing::Combine(::testing::Values(Dialect::postgres, Dialect::mysql),
                                            ::testing::ValuesIn(kSettings)),
                         settingsName);

}  // namespace
}  // namespace kovrin::testing::early
