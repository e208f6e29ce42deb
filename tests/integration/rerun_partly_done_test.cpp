// Files that meet part of their own work done: a step that stopped half way (its first
// changes made, the rest not) runs again and completes the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/stepped_database.h"

namespace kovrin::testing::early {
namespace {

class PartlyDoneStep : public ::testing::TestWithParam<Dialect> {};

// A 2003 that stopped after its first two changes (order.payment_id, payment.platform)
// skips them when it runs again and completes the rest.
TEST_P(PartlyDoneStep, Version2003CompletesAfterStoppingHalfWay) {
  SteppedDatabase s(GetParam());
  s.upTo(2003);
  ASSERT_FALSE(s.step(-1));  // back to the older payment layout, with mark
  if (s.isPostgres()) {
    s.db.exec(R"(ALTER TABLE "order" ADD COLUMN "payment_id" BIGINT NOT NULL DEFAULT -1;
                 ALTER TABLE "payment" ADD COLUMN "platform" VARCHAR(100) NOT NULL DEFAULT '';)");
  } else {
    s.db.exec(
        "ALTER TABLE `order` ADD COLUMN `payment_id` bigint NOT NULL DEFAULT '-1' COMMENT 'Payment Id' AFTER "
        "`commission`;"
        "ALTER TABLE `payment` ADD COLUMN `platform` varchar(100) NOT NULL COMMENT 'Payment Platform' AFTER `name`");
  }
  ASSERT_FALSE(s.step(1));
  using Names = std::vector<std::string>;
  const Names payment = s.isPostgres()
                            ? Names{"id",          "name",       "icon",   "domain",   "config",      "fee_mode",
                                    "fee_percent", "fee_amount", "enable", "platform", "description", "token"}
                            : Names{"id",     "name",   "platform", "description", "token",      "icon",
                                    "domain", "config", "fee_mode", "fee_percent", "fee_amount", "enable"};
  EXPECT_EQ(s.columns("payment"), payment);
  const Names order = s.columns("order");
  EXPECT_EQ(std::count(order.begin(), order.end(), "payment_id"), 1);
  if (!s.isPostgres()) {
    auto at = std::find(order.begin(), order.end(), "payment_id");
    ASSERT_NE(at, order.begin());
    EXPECT_EQ(*(at - 1), "commission");
  }
}

// A 2005 that stopped after adding user_subscribe.finished_at completes the rest.
TEST_P(PartlyDoneStep, Version2005CompletesWhenAColumnExists) {
  SteppedDatabase s(GetParam());
  s.upTo(2004);
  s.db.exec(s.isPostgres() ? R"(ALTER TABLE "user_subscribe" ADD COLUMN "finished_at" TIMESTAMP NULL)"
                           : "ALTER TABLE `user_subscribe` ADD COLUMN `finished_at` DATETIME NULL "
                             "COMMENT 'Subscribe Finished Time' AFTER `expire_time`");
  ASSERT_FALSE(s.step(1));
  EXPECT_TRUE(s.tableExists("user_device_online_record"));
  using Names = std::vector<std::string>;
  const Names head = {"id",      "app_id",          "encryption_key",           "encryption_method",
                      "domains", "startup_picture", "startup_picture_skip_time"};
  Names config = head;
  if (s.isPostgres()) {
    config.insert(config.end(), {"created_at", "updated_at", "invitation_link", "kr_website_id"});
  } else {
    config.insert(config.end(), {"invitation_link", "kr_website_id", "created_at", "updated_at"});
  }
  EXPECT_EQ(s.columns("application_config"), config);
  const Names subscription = s.columns("user_subscribe");
  EXPECT_EQ(std::count(subscription.begin(), subscription.end(), "finished_at"), 1);
}

// 2105 keeps a nodes table that is there already; 2109 then fails on its sort column.
TEST_P(PartlyDoneStep, Version2105KeepsExistingNodesAnd2109Fails) {
  SteppedDatabase s(GetParam());
  s.upTo(2104);
  s.db.exec("CREATE TABLE " + s.q("nodes") + " (" + s.q("id") + " BIGINT PRIMARY KEY, " + s.q("sort") +
            " INTEGER NOT NULL DEFAULT 0)");
  ASSERT_FALSE(s.step(1));
  EXPECT_EQ(s.columns("nodes"), (std::vector<std::string>{"id", "sort"}));
  EXPECT_TRUE(s.tableExists("servers"));
  s.upTo(2108);
  const Error err = s.step(1);
  ASSERT_TRUE(err);
  EXPECT_EQ(s.state(), (State{2109, true}));
}

INSTANTIATE_TEST_SUITE_P(BothDialects, PartlyDoneStep, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return dialectLabel(info.param); });

}  // namespace
}  // namespace kovrin::testing::early
