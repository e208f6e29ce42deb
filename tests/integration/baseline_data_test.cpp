// Version 2: the rows a new site starts with, the ids generated after them, and how the
// version runs again and rolls back in each dialect.
#include <algorithm>
#include <regex>

#include "support/baseline_fixture.h"
#include "support/seeded_settings.h"

namespace kovrin::testing::baseline {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const char* const kAuthTime = "2025-04-22 14:25:16.642";
const char* const kTypeTime = "2025-04-22 14:25:16.648";

// Rows in the column order of authMethods(), sorted by id. The configs are compared as text, so
// key order and spacing inside the JSON count.
Rows expectedAuthMethods() {
  const std::string oauth = R"({"client_id":"","client_secret":"","redirect_url":""})";
  Rows rows = {
      {"1", "email",
       R"({"platform":"smtp","platform_config":{"host":"","port":0,"user":"","pass":"","from":"","ssl":false},)"
       R"("enable_verify":false,"enable_notify":false,"enable_domain_suffix":false,"domain_suffix_list":"",)"
       R"("verify_email_template":"","expiration_email_template":"","maintenance_email_template":"",)"
       R"("traffic_exceed_email_template":""})",
       "1"},
      {"2", "mobile",
       R"({"platform":"AlibabaCloud","platform_config":{"access":"","secret":"","sign_name":"","endpoint":"",)"
       R"("template_code":""},"enable_whitelist":false,"whitelist":[]})",
       "0"},
      {"3", "apple", R"({"team_id":"","key_id":"","client_id":"","client_secret":"","redirect_url":""})", "0"},
      {"4", "google", oauth, "0"},
      {"5", "github", oauth, "0"},
      {"6", "facebook", oauth, "0"},
      {"7", "telegram", R"({"bot_token":"","enable_notify":false,"webhook_domain":""})", "0"},
      {"8", "device", R"({"show_ads":false,"only_real_device":false,"enable_security":false,"security_secret":""})",
       "0"},
  };
  // Adds created_at and updated_at, which brings each row from four values to the six that
  // authMethods() selects.
  for (auto& r : rows) r.insert(r.end(), {kAuthTime, kAuthTime});
  return rows;
}

Rows expectedSubscribeTypes() {
  // The space in front of the mark of row 9 is part of the expected value: trimmed, the row would
  // no longer match.
  Rows rows = {{"1", "Clash", "Clash"},
               {"2", "Hiddify", "Hiddify"},
               {"3", "Loon", "Loon"},
               {"4", "NekoBox", "NekoBox"},
               {"5", "NekoRay", "NekoRay"},
               {"6", "Netch", "Netch"},
               {"7", "Quantumult", "Quantumult"},
               {"8", "Shadowrocket", "Shadowrocket"},
               {"9", "SingBox", " SingBox"},
               {"10", "Surfboard", "Surfboard"},
               {"11", "Surge", "Surge"},
               {"12", "V2box", "V2box"},
               {"13", "V2rayN", "V2rayN"},
               {"14", "V2rayNg", "V2rayNg"}};
  for (auto& r : rows) r.insert(r.end(), {kTypeTime, kTypeTime});
  return rows;
}

// The installation-specific values of rows 3 and 19 are checked on their own.
const char* const kOwnValue = "<checked separately>";

// The rows version 2 seeds, from the one table of seeded settings.
Rows expectedSettings() {
  Rows rows;
  // Takes just the first kBaselineSettings entries, so the settings of version 2 must stay at the
  // front of kSettings and in id order, the order settings() reads them in.
  for (std::size_t i = 0; i < kBaselineSettings; ++i) {
    const Setting& s = kSettings[i];
    // A null value marks a setting that is not compared here and turns into kOwnValue, the same
    // text the test writes over rows 3 and 19 after reading them. A null updatedAt means that both
    // time columns hold createdAt.
    rows.push_back({std::to_string(s.id), s.category, s.key, s.value ? s.value : kOwnValue, s.type, s.desc, s.createdAt,
                    s.updatedAt ? s.updatedAt : s.createdAt});
  }
  return rows;
}

// The readers below turn a table into rows of text sorted by id, alike in both dialects, so that
// one comparison covers a whole table and one expected list serves MySQL and PostgreSQL.
class BaselineData : public BaselineTest {
 protected:
  // A yes/no flag reads as 0 or 1 in both dialects.
  std::string flag(const std::string& column) const { return pg() ? q(column) + "::int" : q(column); }
  // Millisecond times with all three digits, as the migration files write them.
  std::string time(const std::string& column) const {
    // PostgreSQL drops trailing zeros when it prints a timestamp, .640 as .64, so to_char with MS
    // fixes the three digits.
    return pg() ? "to_char(" + q(column) + ", 'YYYY-MM-DD HH24:MI:SS.MS')" : q(column);
  }

  Rows rows(const std::string& sql) const {
    Rows out;
    for (auto& r : query(sql)) {
      std::vector<std::string> line;
      // Keeps NULL apart from an empty string: a NULL token in the balance row would read "<null>"
      // and fail against the expected "".
      for (auto& v : r) line.push_back(v ? *v : "<null>");
      out.push_back(std::move(line));
    }
    return out;
  }
  Rows authMethods() const {
    return rows("SELECT " + q("id") + ", " + q("method") + ", " + q("config") + ", " + flag("enabled") + ", " +
                time("created_at") + ", " + time("updated_at") + " FROM " + q("auth_method") + " ORDER BY " + q("id"));
  }
  Rows payments() const {
    return rows("SELECT " + q("id") + ", " + q("name") + ", " + q("platform") + ", " + q("description") + ", " +
                q("icon") + ", " + q("domain") + ", " + q("config") + ", " + q("fee_mode") + ", " + q("fee_percent") +
                ", " + q("fee_amount") + ", " + flag("enable") + ", " + q("token") + " FROM " + q("payment") +
                " ORDER BY " + q("id"));
  }
  Rows subscribeTypes() const {
    return rows("SELECT " + q("id") + ", " + q("name") + ", " + q("mark") + ", " + time("created_at") + ", " +
                time("updated_at") + " FROM " + q("subscribe_type") + " ORDER BY " + q("id"));
  }
  Rows settings() const {
    return rows("SELECT " + q("id") + ", " + q("category") + ", " + q("key") + ", " + q("value") + ", " + q("type") +
                ", " + q("desc") + ", " + time("created_at") + ", " + time("updated_at") + " FROM " + q("system") +
                " ORDER BY " + q("id"));
  }
  // Keys are unique across categories, so the key alone finds one row. It is pasted into the
  // statement as it is, so pass plain names.
  std::string setting(const std::string& key) const {
    return scalar("SELECT " + q("value") + " FROM " + q("system") + " WHERE " + q("key") + " = '" + key + "'");
  }
  // The order is relied on: the test that runs version 2 again edits the settings as element 3.
  std::vector<Rows> seededTables() const { return {authMethods(), payments(), subscribeTypes(), settings()}; }
};

TEST_P(BaselineData, HoldsExactlyTheSeededRows) {
  upToBaseline();
  EXPECT_EQ(authMethods(), expectedAuthMethods());
  EXPECT_EQ(payments(), (Rows{{"-1", "Balance", "balance", "", "", "", "", "0", "0", "0", "1", ""}}));
  EXPECT_EQ(subscribeTypes(), expectedSubscribeTypes());

  Rows live = settings();
  for (auto& r : live)
    if (r[0] == "3" || r[0] == "19") r[3] = kOwnValue;
  EXPECT_EQ(live, expectedSettings());

  const std::string siteDesc = setting("SiteDesc");
  EXPECT_NE(siteDesc.find("Kovrin Hub"), std::string::npos) << siteDesc;
  // Asks for a capital first and one full stop, at the very end: "Fast hub." matches, "Fast hub.
  // Join now." fails at its first stop.
  EXPECT_TRUE(std::regex_match(siteDesc, std::regex("[A-Z][^.!?]*[.]"))) << "one sentence: " << siteDesc;

  for (const char* table : {"ads",
                            "announcement",
                            "application",
                            "application_config",
                            "application_version",
                            "coupon",
                            "document",
                            "message_log",
                            "order",
                            "server",
                            "server_group",
                            "server_rule_group",
                            "sms",
                            "subscribe",
                            "subscribe_group",
                            "ticket",
                            "ticket_follow",
                            "traffic_log",
                            "user",
                            "user_auth_methods",
                            "user_balance_log",
                            "user_commission_log",
                            "user_device",
                            "user_gift_amount_log",
                            "user_login_log",
                            "user_subscribe",
                            "user_subscribe_log"})
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + q(table)), "0") << table;
}

TEST_P(BaselineData, EveryInstallationDrawsItsOwnNodeSecret) {
  upToBaseline();
  ScratchDatabase other(db.dialect());
  // The second database, of the same dialect, stands for another installation. stepBy(2) takes it
  // from empty through versions 1 and 2, and its result tests as false on success.
  ASSERT_FALSE(openEngineSession(other).Migrate->stepBy(2)) << "second installation";

  const std::string mine = setting("NodeSecret");
  // setting() reads the fixture's database, so the other one is queried directly. A missing row
  // gives "", which the eight-character form below refuses.
  const std::string theirs =
      other.scalar("SELECT " + q("value") + " FROM " + q("system") + " WHERE " + q("key") + " = 'NodeSecret'")
          .value_or("");
  const std::regex form("[A-Za-z0-9]{8}");
  EXPECT_TRUE(std::regex_match(mine, form)) << mine;
  EXPECT_TRUE(std::regex_match(theirs, form)) << theirs;
  EXPECT_NE(mine, theirs);
}

TEST_P(BaselineData, GeneratedIdsContinueAboveTheSeededOnes) {
  upToBaseline();
  struct Case {
    const char* table;
    const char* columns;
    const char* values;
    int64_t id;
  };
  // The expected id is one above the highest seeded: 8 methods give 9, 14 types give 15. Payment
  // starts at 1, since its row is -1. In PostgreSQL explicit ids do not advance a sequence, so
  // unless the migration moves it, the first insert would collide with a seeded row.
  const Case cases[] = {
      {"auth_method", "`method`, `config`", "'passkey', '{}'", 9},
      {"subscribe_type", "`name`, `mark`", "'Stash', 'Stash'", 15},
      {"system", "`category`, `key`, `value`, `desc`", "'site', 'NewSetting', '', ''", 42},
      {"payment", "`platform`, `config`", "'stripe', '{}'", 1},
  };
  for (const auto& c : cases) {
    std::string columns = c.columns;
    if (pg()) std::replace(columns.begin(), columns.end(), '`', '"');
    EXPECT_EQ(insertReturningId(c.table, columns, c.values), c.id) << c.table;
  }
}

TEST_P(BaselineData, AnOrderWithoutPaymentPointsAtTheBalanceMethod) {
  upToBaseline();
  exec("INSERT INTO " + q("order") + " (" + q("order_no") + ") VALUES ('N-1')");
  // The inner join finds a row only if the default payment_id meets the seeded payment; an order
  // pointing nowhere would not give "balance".
  EXPECT_EQ(scalar("SELECT p." + q("platform") + " FROM " + q("order") + " o JOIN " + q("payment") + " p ON p." +
                   q("id") + " = o." + q("payment_id")),
            "balance");
}

TEST_P(BaselineData, RunningVersionTwoAgainKeepsMySqlRowsAndFailsWholeInPostgres) {
  upToBaseline();
  // Taken before the edits below, so the deleted rows must come back with their old ids and times.
  const std::vector<Rows> seeded = seededTables();
  if (!pg()) {
    // An operator's change survives, and only missing rows come back.
    exec(
        "UPDATE `system` SET `value` = 'My Site' WHERE `key` = 'SiteName'; "
        "DELETE FROM `subscribe_type` WHERE `id` = 5; DELETE FROM `system` WHERE `id` = 30");
  }
  // Sets the recorded version back to 1 without undoing anything, so the next step runs version 2
  // over its own rows.
  ASSERT_FALSE(force(1)) << "force";
  const auto err = step(1);

  std::vector<Rows> expected = seeded;
  if (pg()) {
    EXPECT_TRUE(err) << "the plain inserts meet their own rows";
    EXPECT_EQ(state(), "2 dirty");
  } else {
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(state(), "2 clean");
    // Element 3 is settings(), row 1 its second by id, SiteName, and column 3 the value. The
    // deleted rows 5 and 30 need no edit here because they must reappear as seeded.
    expected[3][1][3] = "My Site";
  }
  EXPECT_EQ(seededTables(), expected);
  EXPECT_EQ(insertReturningId("auth_method", q("method") + ", " + q("config"), "'passkey', '{}'"), 9);
}

TEST_P(BaselineData, DownRemovesTheSeededRowsByIdAndKeepsOthers) {
  upToBaseline();
  // A changed value must not save row 2 from removal, which goes by id; the operator's row, with
  // its generated 42, must stay.
  exec("UPDATE " + q("system") + " SET " + q("value") + " = 'changed' WHERE " + q("id") + " = 2");
  const int64_t added =
      insertReturningId("system", q("category") + ", " + q("key") + ", " + q("value") + ", " + q("desc"),
                        "'site', 'OperatorSetting', 'x', ''");
  ASSERT_EQ(added, 42);

  auto err = step(-1);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(state(), "1 clean");
  for (const char* table : {"auth_method", "payment", "subscribe_type"})
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + q(table)), "0") << table;
  EXPECT_EQ(settings().size(), 1u);
  EXPECT_EQ(setting("OperatorSetting"), "x");

  // Seeded again with their own ids; generated ids stay above them.
  err = step(1);
  ASSERT_FALSE(err) << err.text();
  // Compared before the insert below, which adds a ninth row to the same table.
  EXPECT_EQ(authMethods(), expectedAuthMethods());
  EXPECT_EQ(insertReturningId("auth_method", q("method") + ", " + q("config"), "'passkey', '{}'"), 9);
  EXPECT_EQ(insertReturningId("subscribe_type", q("name") + ", " + q("mark"), "'Stash', 'Stash'"), 15);
}

KOVRIN_BASELINE_DIALECTS(BaselineData);

}  // namespace
}  // namespace kovrin::testing::baseline
