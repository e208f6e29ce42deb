// Pointed at a hot standby, every command is refused at opening with a text that says so,
// where the server's own read-only errors never say "standby". The standby streams from the
// test server; both are a fixture set of their own (scripts/servers.sh start postgres standby).
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/server_url.h"

namespace driver_testing {
namespace {

class PostgresStandby : public ::testing::Test {
 protected:
  // One migrated and one empty database on the test server, each waited for on the standby.
  static void SetUpTestSuite() {
    standby_ = new kovrin::testing::PgServerUrl(kovrin::testing::pgTestServer("KOVRIN_TEST_PG_STANDBY_URL"));
    migrated_ = new ScratchDatabase(Dialect::postgres);
    empty_ = new ScratchDatabase(Dialect::postgres);
    if (migrated_->migrate({"up"}).status != 0) throw std::runtime_error("up on the primary failed");
    waitForReplay("SELECT count(*) FROM schema_migrations", *migrated_, "1");
    waitForReplay("SELECT 1", *empty_, "1");
  }
  static void TearDownTestSuite() {
    delete migrated_;
    delete empty_;
    delete standby_;
  }

  // The database's connection string, pointed at the standby.
  static std::string onStandby(const ScratchDatabase& db) { return standby_->forDatabase(db.name()); }

  // Waits (bounded) until the standby answers `sql` in `db` with `value`: it has replayed the
  // primary's writes that far.
  static void waitForReplay(const std::string& sql, const ScratchDatabase& db, const std::string& value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(onStandby(db).c_str()), &PQfinish);
      if (PQstatus(c.get()) == CONNECTION_OK) {
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql.c_str()), &PQclear);
        if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1 && PQgetvalue(r.get(), 0, 0) == value)
          return;
        last = PQerrorMessage(c.get());
      } else {
        last = PQerrorMessage(c.get());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the standby did not replay " + db.name() + ": " + last);
  }

  static kovrin::testing::PgServerUrl* standby_;
  static ScratchDatabase* migrated_;
  static ScratchDatabase* empty_;
};

kovrin::testing::PgServerUrl* PostgresStandby::standby_ = nullptr;
ScratchDatabase* PostgresStandby::migrated_ = nullptr;
ScratchDatabase* PostgresStandby::empty_ = nullptr;

TEST_F(PostgresStandby, EveryCommandIsRefusedAtOpeningWithStatusTwo) {
  const std::string refusal =
      "[Migrate] database error: failed to open database: the server is a read-only hot standby "
      "(pg_is_in_recovery() is true): point the tool at the primary\n";
  struct Case {
    const ScratchDatabase* db;
    std::vector<std::string> command;
  };
  for (const Case& c : std::vector<Case>{{migrated_, {"version"}},
                                         {migrated_, {"up"}},
                                         {migrated_, {"down"}},
                                         {migrated_, {"force", kovrin::testing::newest()}},
                                         {migrated_, {"drop"}},
                                         {empty_, {"version"}},
                                         {empty_, {"up"}}}) {
    std::vector<std::string> args = {"-dsn=" + onStandby(*c.db)};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto run = kovrin::testing::runTool(args, 60);
    EXPECT_EQ(run.status, 2) << c.command[0] << ": " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, refusal) << c.command[0];
  }
  // The primary is left as it was.
  EXPECT_EQ(versionRows(*migrated_), kovrin::testing::newest() + "/false");
  EXPECT_FALSE(tableExists(*empty_, "", "schema_migrations"));
}

}  // namespace
}  // namespace driver_testing
