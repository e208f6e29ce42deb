// What the first schema does with the rows the backend writes: defaults of rows written
// with the fewest columns, required columns, unique keys, and MySQL's utf8mb4_general_ci
// comparisons against PostgreSQL's exact ones.
#include <algorithm>
#include <utility>

#include "support/baseline_expected_schema.h"
#include "support/baseline_fixture.h"

namespace kovrin::testing::baseline {
namespace {

// Tells whether a column is BOOLEAN in the expected PostgreSQL schema. The answer differs between
// flags: server.enable takes 7 in PostgreSQL too, so it is no BOOLEAN there.
bool isBooleanInPostgres(const std::string& table, const std::string& column) {
  for (const auto& t : expectedTables())
    if (table == t.name)
      for (const auto& c : t.columns)
        if (column == c.name) return std::string(c.pgType) == "BOOLEAN";
  // A name missing from the expected schema stops the test instead of passing as "not boolean", so
  // a misspelt column is noticed.
  throw std::runtime_error("no column " + table + "." + column);
}

// The helpers write one row and read one column of it back; the tests describe rows in MySQL's
// quoting, and the helpers adapt it to the dialect under test.
class BaselineEdges : public BaselineTest {
 protected:
  // `columns` and `values` name columns in back-quotes; the empty list is a row of defaults.
  std::string insertSql(const std::string& table, std::string columns, const std::string& values) const {
    // Each server refuses the other's form of a row without columns. `values` is not used here.
    if (columns.empty()) return "INSERT INTO " + q(table) + (pg() ? " DEFAULT VALUES" : " () VALUES ()");
    // Only the column list is converted; `values` goes in as written, so it must hold literals
    // that suit both dialects.
    if (pg()) std::replace(columns.begin(), columns.end(), '`', '"');
    return "INSERT INTO " + q(table) + " (" + columns + ") VALUES (" + values + ")";
  }
  // Turns a refused statement into false, so that a test can compare outcomes as data. A misspelt
  // column is refused too, so names in a case that expects false need care.
  bool inserts(const std::string& table, const std::string& columns, const std::string& values) const {
    try {
      exec(insertSql(table, columns, values));
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }
  // Flags read as 0 or 1 in both dialects; "*" stands for any value but NULL.
  std::string readBack(const std::string& table, const std::string& column) const {
    std::string expr = q(column);
    // The lookup runs for PostgreSQL alone. An uncast BOOLEAN would read as t or f there and never
    // equal the expected 0 or 1.
    if (pg() && isBooleanInPostgres(table, column)) expr += "::int";
    // The highest id is the row just inserted, even in seeded tables: payment holds -1, and the
    // new row gets 1.
    return scalar("SELECT " + expr + " FROM " + q(table) + " ORDER BY " + q("id") + " DESC LIMIT 1");
  }
};

// One insert per table: a second row of defaults in order or coupon would repeat an empty unique
// value and be refused.
TEST_P(BaselineEdges, RowsWrittenWithTheFewestColumnsTakeTheirDefaults) {
  upToBaseline();
  struct Case {
    const char* table;
    const char* columns;
    const char* values;
    std::vector<std::pair<const char*, const char*>> expected;
  };
  // Two empty strings ask for a row of defaults alone. The texts follow the column type, so
  // traffic_ratio, with two decimals, reads 0.00 and not 0.
  const Case cases[] = {
      {"user",
       "`password`",
       "'hash'",
       {{"balance", "0"},
        {"commission", "0"},
        {"gift_amount", "0"},
        {"refer_code", ""},
        {"avatar", "<null>"},
        {"telegram", "<null>"},
        {"referer_id", "<null>"},
        {"is_del", "<null>"},
        {"created_at", "<null>"},
        {"updated_at", "<null>"},
        {"deleted_at", "<null>"},
        {"enable", "1"},
        {"is_admin", "0"},
        {"valid_email", "0"},
        {"enable_email_notify", "0"},
        {"enable_telegram_notify", "0"},
        {"enable_balance_notify", "0"},
        {"enable_login_notify", "0"},
        {"enable_subscribe_notify", "0"},
        {"enable_trade_notify", "0"}}},
      {"user_device",
       "`user_id`",
       "1",
       {{"online", "0"},
        {"enabled", "1"},
        {"subscribe_id", "<null>"},
        {"ip", "<null>"},
        {"identifier", "<null>"},
        {"user_agent", "<null>"},
        {"created_at", "<null>"}}},
      {"order",
       "",
       "",
       {{"type", "1"},
        {"quantity", "1"},
        {"status", "1"},
        {"payment_id", "-1"},
        {"user_id", "0"},
        {"subscribe_id", "0"},
        {"order_no", ""},
        {"method", ""},
        {"price", "0"},
        {"amount", "0"},
        {"gift_amount", "0"},
        {"discount", "0"},
        {"coupon_discount", "0"},
        {"commission", "0"},
        {"fee_amount", "0"},
        {"is_new", "0"},
        {"coupon", "<null>"},
        {"parent_id", "<null>"}}},
      {"user_subscribe",
       "`user_id`, `order_id`, `subscribe_id`",
       "1, 2, 3",
       {{"start_time", "*"},
        {"expire_time", "<null>"},
        {"traffic", "0"},
        {"download", "0"},
        {"upload", "0"},
        {"token", ""},
        {"uuid", ""},
        {"status", "0"}}},
      {"traffic_log",
       "`server_id`, `user_id`, `subscribe_id`",
       "1, 2, 3",
       {{"timestamp", "*"}, {"download", "0"}, {"upload", "0"}}},
      {"server",
       "",
       "",
       {{"enable", "1"},
        {"relay_mode", "none"},
        {"traffic_ratio", "0.00"},
        {"speed_limit", "0"},
        {"sort", "0"},
        {"name", ""},
        {"group_id", "<null>"},
        {"last_reported_at", "<null>"}}},
      {"server_rule_group", "`name`", "'rules'", {{"enable", "1"}, {"description", ""}, {"icon", "<null>"}}},
      {"subscribe",
       "",
       "",
       {{"show", "0"},
        {"sell", "0"},
        {"allow_deduction", "1"},
        {"renewal_reset", "0"},
        {"inventory", "0"},
        {"reset_cycle", "0"},
        {"deduction_ratio", "0"},
        {"unit_price", "0"},
        {"group_id", "<null>"}}},
      {"coupon",
       "",
       "",
       {{"enable", "1"},
        {"type", "1"},
        {"code", ""},
        {"subscribe", ""},
        {"count", "0"},
        {"start_time", "0"},
        {"expire_time", "0"},
        {"used_count", "0"}}},
      {"payment",
       "`platform`, `config`",
       "'stripe', '{}'",
       {{"enable", "0"},
        {"fee_mode", "0"},
        {"fee_percent", "0"},
        {"fee_amount", "0"},
        {"name", ""},
        {"icon", ""},
        {"domain", ""},
        {"token", "<null>"}}},
      {"ticket", "", "", {{"status", "1"}, {"user_id", "0"}, {"title", ""}}},
      {"ticket_follow", "", "", {{"type", "1"}, {"ticket_id", "0"}, {"from", ""}}},
      {"ads", "", "", {{"status", "0"}, {"target_url", ""}, {"start_time", "<null>"}}},
      {"announcement", "", "", {{"show", "0"}, {"pinned", "0"}, {"popup", "0"}}},
      {"document", "", "", {{"show", "1"}, {"tags", ""}}},
      {"application_version", "", "", {{"is_default", "0"}, {"platform", ""}, {"application_id", "<null>"}}},
      {"application_config", "", "", {{"app_id", "0"}, {"startup_picture_skip_time", "0"}}},
      {"message_log", "`to`", "'a@example.com'", {{"type", "email"}, {"platform", "smtp"}, {"status", "0"}}},
      {"sms", "", "", {{"status", "1"}, {"created_at", "*"}, {"platform", "<null>"}}},
      {"user_auth_methods",
       "`user_id`, `auth_type`, `auth_identifier`",
       "1, 'email', 'a@example.com'",
       {{"verified", "0"}}},
      {"user_login_log",
       "`user_id`, `login_ip`, `user_agent`",
       "1, '10.0.0.1', 'curl'",
       {{"success", "0"}, {"created_at", "<null>"}}},
      {"user_gift_amount_log", "`user_id`, `type`, `amount`, `balance`", "1, 1, 5, 5", {{"remark", ""}}},
      {"server_group", "", "", {{"description", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Stops here on a refused insert, since readBack would then return an older row's values or
    // find none.
    ASSERT_TRUE(inserts(c.table, c.columns, c.values));
    for (const auto& [column, want] : c.expected) {
      const std::string got = readBack(c.table, column);
      // Compared as std::string because == on two const char* would compare addresses. "*" serves
      // columns such as start_time, whose value no fixed text can predict.
      if (std::string(want) == "*")
        EXPECT_NE(got, "<null>") << column;
      else
        EXPECT_EQ(got, want) << column;
    }
  }
}

TEST_P(BaselineEdges, RequiredColumnsAndValueRanges) {
  upToBaseline();
  // One length that tells the dialects apart: MySQL refuses 150 characters in password, PostgreSQL
  // takes them.
  const std::string longPassword(150, 'p');
  struct Case {
    const char* name;
    const char* table;
    std::string columns;
    std::string values;
    bool mysqlAccepts;
    bool pgAccepts;
  };
  // The ratio has two digits before the point, so 99.99 fits and 100 does not. The last case sends
  // NULL explicitly, which bypasses the defaults: the columns have a default yet still allow NULL.
  const Case cases[] = {
      {"user without password", "user", "`refer_code`", "'r'", false, false},
      {"password of 150 characters", "user", "`password`", "'" + longPassword + "'", false, true},
      {"payment without platform", "payment", "`config`", "'{}'", false, false},
      {"payment without config", "payment", "`platform`", "'x'", false, false},
      {"setting without value", "system", "`key`, `desc`", "'K1', ''", false, false},
      {"setting without description", "system", "`key`, `value`", "'K2', ''", false, false},
      {"subscription log without token", "user_subscribe_log", "`user_id`, `user_subscribe_id`, `ip`, `user_agent`",
       "1, 1, 'ip', 'ua'", false, false},
      {"traffic ratio 99.99", "server", "`traffic_ratio`", "99.99", true, true},
      {"traffic ratio 100", "server", "`traffic_ratio`", "100", false, false},
      {"server enable outside 0 and 1", "server", "`enable`", "7", true, true},
      {"explicit NULL traffic and status", "user_subscribe",
       "`user_id`, `order_id`, `subscribe_id`, `traffic`, `download`, `upload`, `token`, `uuid`, `status`",
       "1, 1, 1, NULL, NULL, NULL, NULL, NULL, NULL", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inserts(c.table, c.columns, c.values), pg() ? c.pgAccepts : c.mysqlAccepts) << c.name;
}

// A second row repeating a unique value; `first` is empty where version 2 seeded it.
struct UniqueCase {
  const char* name;
  const char* table;
  // Both rows fill the same columns; whatever is left out takes its default, which is how an empty
  // order number repeats.
  const char* columns;
  const char* first;
  // Must differ from `first` in other unique columns, so that one key alone can refuse it: the
  // subscriptions pass u-1 and u-2 when it is the empty token that repeats.
  const char* second;
  // Opposite sense to the accept flags in the test above: true expects a refusal.
  bool mysqlRejects;
  bool pgRejects;
};

class BaselineUniqueKeys : public BaselineEdges {
 protected:
  // An ASSERT leaves only this function, so a case that fails to set up is reported and the loop
  // in the test goes on with the next one.
  void check(const UniqueCase& c) {
    SCOPED_TRACE(c.name);
    if (*c.first) {
      ASSERT_TRUE(inserts(c.table, c.columns, c.first));
    }
    EXPECT_EQ(!inserts(c.table, c.columns, c.second), pg() ? c.pgRejects : c.mysqlRejects);
  }
};

TEST_P(BaselineUniqueKeys, RejectARepeatedValue) {
  upToBaseline();
  // The cases share one database and their rows stay. The u-1 row keeps its empty token, so the
  // next case passes t-1 and leaves the uuid empty, which is still free. Two NULL tokens are
  // accepted because a unique key treats NULLs as different, while the empty token meets the
  // balance row's.
  const UniqueCase cases[] = {
      {"identifier under another kind and user", "user_auth_methods", "`user_id`, `auth_type`, `auth_identifier`",
       "1, 'email', 'a@example.com'", "2, 'telegram', 'a@example.com'", true, true},
      {"seeded method", "auth_method", "`method`, `config`", "", "'email', '{}'", true, true},
      {"order number left empty", "order", "`user_id`", "1", "2", true, true},
      {"subscription token left empty", "user_subscribe", "`user_id`, `order_id`, `subscribe_id`, `uuid`",
       "1, 1, 1, 'u-1'", "1, 1, 1, 'u-2'", true, true},
      {"subscription uuid left empty", "user_subscribe", "`user_id`, `order_id`, `subscribe_id`, `token`",
       "1, 1, 1, 't-1'", "1, 1, 1, 't-2'", true, true},
      {"coupon code left empty", "coupon", "`name`", "'a'", "'b'", true, true},
      {"payment token empty like the balance row", "payment", "`platform`, `config`, `token`", "", "'x', '{}', ''",
       true, true},
      {"payment tokens both NULL", "payment", "`platform`, `config`, `token`", "'x', '{}', NULL", "'y', '{}', NULL",
       false, false},
      {"setting key under another category", "system", "`category`, `key`, `value`, `desc`", "",
       "'tos', 'SiteLogo', '', ''", true, true},
      {"rule group name", "server_rule_group", "`name`", "'Rules'", "'Rules'", true, true},
  };
  for (const auto& c : cases) check(c);
}

// utf8mb4_general_ci ignores letter case and trailing spaces, so 'tok' equals 'tok' followed by
// two spaces and the unique key refuses it. PostgreSQL compares the characters as they are and
// takes both.
TEST_P(BaselineUniqueKeys, MySqlComparesUnderGeneralCiAndPostgresExactly) {
  upToBaseline();
  // PostgreSQL keeps both rows of each case, so a later case on the same table needs fresh values:
  // the second identifier case switches to another address, and the uuid case uses t-1 and t-2
  // beside the tokens stored before.
  const UniqueCase cases[] = {
      {"identifier in other letter case", "user_auth_methods", "`user_id`, `auth_type`, `auth_identifier`",
       "1, 'email', 'a@example.com'", "1, 'email', 'A@Example.COM'", true, false},
      {"identifier with a trailing space", "user_auth_methods", "`user_id`, `auth_type`, `auth_identifier`",
       "1, 'email', 'b@example.com'", "1, 'email', 'b@example.com '", true, false},
      {"method in capitals", "auth_method", "`method`, `config`", "", "'EMAIL', '{}'", true, false},
      {"coupon code in other letter case", "coupon", "`code`", "'SAVE10'", "'save10'", true, false},
      {"order number in other letter case", "order", "`order_no`", "'N-1'", "'n-1'", true, false},
      {"token with trailing spaces", "user_subscribe", "`user_id`, `order_id`, `subscribe_id`, `token`, `uuid`",
       "1, 1, 1, 'tok', 'u-1'", "1, 1, 1, 'tok  ', 'u-2'", true, false},
      {"uuid in other letter case", "user_subscribe", "`user_id`, `order_id`, `subscribe_id`, `token`, `uuid`",
       "1, 1, 1, 't-1', 'abc'", "1, 1, 1, 't-2', 'ABC'", true, false},
      {"setting key in other letter case", "system", "`category`, `key`, `value`, `desc`", "",
       "'site', 'sitelogo', '', ''", true, false},
      {"rule group name with a trailing space", "server_rule_group", "`name`", "'Rules'", "'Rules '", true, false},
  };
  for (const auto& c : cases) check(c);
}

KOVRIN_BASELINE_DIALECTS(BaselineEdges);
// Instantiated on its own: parameters given to BaselineEdges do not reach the tests of a derived
// fixture.
KOVRIN_BASELINE_DIALECTS(BaselineUniqueKeys);

}  // namespace
}  // namespace kovrin::testing::baseline
