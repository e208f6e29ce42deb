// Pointed at a hot standby, every command is refused at opening with a text that says so,
// where the server's own read-only errors never say "standby". The standby is a scratch copy
// of the test server (pg_basebackup -R, scripts/servers.sh start-standby) on a free port,
// started once for these tests and stopped after them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/driver_fixture.h"

#ifndef KOVRIN_TEST_SOURCE_DIR
#define KOVRIN_TEST_SOURCE_DIR "tests"
#endif

namespace driver_testing {
namespace {

std::string script() { return std::string(KOVRIN_TEST_SOURCE_DIR) + "/../scripts/servers.sh"; }

// The output of a shell command; throws when it fails.
std::string shellOutput(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  if (pclose(pipe.release()) != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

// The "host:port" of a postgres:// URL.
std::string hostPort(const std::string& url) {
  const auto start = url.find('@') != std::string::npos ? url.find('@') + 1 : url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

class PostgresStandby : public ::testing::Test {
 protected:
  // One migrated and one empty database on the test server, then the standby copied from it
  // (so both are there on the standby from its start).
  static void SetUpTestSuite() {
    migrated_ = new ScratchDatabase(Dialect::postgres);
    empty_ = new ScratchDatabase(Dialect::postgres);
    if (migrated_->migrate({"up"}).status != 0) throw std::runtime_error("up on the primary failed");
    char tmpl[] = "/tmp/kovrin-standby-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    const std::string primary = hostPort(migrated_->dsn());
    std::string binaries;
    if (const char* servers = std::getenv("KOVRIN_TEST_SERVERS_DIR"); servers && *servers)
      binaries = "KOVRIN_PG_BIN=\"$(cat '" + std::string(servers) + "/pg-bin' 2>/dev/null)\" ";
    const std::string out = shellOutput(binaries + "bash '" + script() + "' start-standby '" + dir_ + "' " +
                                        primary.substr(primary.rfind(':') + 1) + " 2>&1");
    const std::string key = "KOVRIN_TEST_PG_STANDBY_URL=";
    const auto at = out.find(key);
    if (at == std::string::npos) throw std::runtime_error("no standby: " + out);
    standbyHostPort_ = hostPort(out.substr(at + key.size()));
  }
  static void TearDownTestSuite() {
    if (!dir_.empty())
      std::system(("bash '" + script() + "' stop '" + dir_ + "' >/dev/null 2>&1; rm -rf '" + dir_ + "'").c_str());
    delete migrated_;
    delete empty_;
  }

  // The database's connection string, pointed at the standby.
  static std::string onStandby(const ScratchDatabase& db) {
    std::string dsn = db.dsn();
    const std::string primary = hostPort(dsn);
    dsn.replace(dsn.find(primary), primary.size(), standbyHostPort_);
    return dsn;
  }

  static ScratchDatabase* migrated_;
  static ScratchDatabase* empty_;
  static std::string dir_, standbyHostPort_;
};

ScratchDatabase* PostgresStandby::migrated_ = nullptr;
ScratchDatabase* PostgresStandby::empty_ = nullptr;
std::string PostgresStandby::dir_, PostgresStandby::standbyHostPort_;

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
                                         {migrated_, {"force", "2131"}},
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
  EXPECT_EQ(versionRows(*migrated_), "2131/false");
  EXPECT_FALSE(tableExists(*empty_, "", "schema_migrations"));
}

}  // namespace
}  // namespace driver_testing
