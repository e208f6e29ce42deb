// Rolling a database at the newest version back one step at a time, all the way to no
// version. A step stops where a down file cannot run: in MySQL every empty down file is
// refused by the server as an empty query, and in either dialect a down file fails on an
// object that a later version removed. Each such step leaves the step's target marked
// dirty; forcing that target lets the rollback go on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/catalog_lines.h"
#include "support/embedded_set.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

struct Walk {
  Dialect dialect;
  // Versions whose down file fails, from the top, each leaving (previous version, dirty).
  std::map<int, int> failures;
  // Tables left when the rollback has reached no version.
  std::vector<std::string> tablesLeft;
  // Seeded sign-in methods still present after version 2's down file failed.
  std::string authMethodsAfterVersion2;
};

const Walk kWalks[] = {
    {Dialect::postgres,
     // 2007: server_rule_group is gone since 2106; 2005: application_config since 2103;
     // 2: subscribe_type since 2111, and the whole file rolls back with it.
     {{2007, 2006}, {2005, 2004}, {2, 1}},
     // The failed 2005 step kept its table; task's version 2113 has an empty down file.
     {"schema_migrations", "task", "user_device_online_record"},
     "8"},
    {Dialect::mysql,
     {{2124, 2123},
      {2115, 2114},
      {2114, 2113},
      {2113, 2112},
      {2112, 2111},
      {2107, 2106},
      {2103, 2102},
      {2102, 2101},
      {2007, 2006},
      {2, 1}},
     {"schema_migrations", "task"},
     // The deletes before the failing one stay applied.
     "0"},
};

void PrintTo(const Walk& walk, std::ostream* os) { *os << dialectName(walk.dialect); }

std::string versionLine(const ScratchDatabase& db) { return db.migrate({"version"}).out; }

class LateRollback : public ::testing::TestWithParam<Walk> {};

TEST_P(LateRollback, StepsDownToNoVersionStoppingWhereTheFilesCannotRun) {
  const Walk& walk = GetParam();
  ScratchDatabase db(walk.dialect);
  auto up = db.migrate({"up"}, "", 600);
  ASSERT_EQ(up.status, 0) << up.err;

  std::map<int, int> failures;
  std::string authMethods;
  int current = static_cast<int>(newestVersion());
  for (int guard = 0; guard < 100; ++guard) {
    auto down = db.migrate({"down"});
    if (down.status == 0) {
      if (down.out == "no schema_migrations row (empty database)\n") break;
      const std::string prefix = "schema_migrations: version=";
      ASSERT_EQ(down.out.rfind(prefix, 0), 0u) << down.out;
      ASSERT_NE(down.out.find(" dirty=false"), std::string::npos) << down.out;
      current = std::stoi(down.out.substr(prefix.size()));
      continue;
    }
    EXPECT_NE(down.err.find("migration failed"), std::string::npos) << down.err;
    const std::string mark = versionLine(db);
    ASSERT_EQ(mark.rfind("version=", 0), 0u) << mark;
    ASSERT_NE(mark.find(" dirty=true"), std::string::npos) << mark;
    const int target = std::stoi(mark.substr(std::string("version=").size()));
    failures[current] = target;
    if (current == 2) authMethods = db.scalar("SELECT COUNT(*) FROM auth_method").value_or("?");
    auto force = db.migrate({"force", std::to_string(target)});
    ASSERT_EQ(force.status, 0) << force.err;
    ASSERT_EQ(versionLine(db), "version=" + std::to_string(target) + " dirty=false\n");
    current = target;
  }
  EXPECT_EQ(failures, walk.failures);
  EXPECT_EQ(versionLine(db), "no schema_migrations row (database is empty / not yet migrated)\n");
  EXPECT_EQ(liveTables(db), walk.tablesLeft);
  EXPECT_EQ(authMethods, walk.authMethodsAfterVersion2);
}

INSTANTIATE_TEST_SUITE_P(Dialects, LateRollback, ::testing::ValuesIn(kWalks),
                         [](const auto& info) { return std::string(dialectName(info.param.dialect)); });

}  // namespace
}  // namespace kovrin::testing
