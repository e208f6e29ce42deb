// How the PostgreSQL driver starts its session: the client check it asks for, the user's
// own start-up options beside it, and what happens where the server or a pooler refuses the
// check: one refused attempt at most, the session without the check, and one notice saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/observer.h"
#include "support/driver_fixture.h"
#include "support/server_major.h"
#include "support/server_url.h"
#include "support/statement_log.h"
#include "support/test_stop.h"
#include "support/wire_proxy.h"

namespace driver_testing {
namespace {

using kovrin::testing::StatementLog;
using kovrin::testing::testServerRow;
using kovrin::testing::WireProxy;

const char* const kOptionsRefusedNotice =
    "the connection refuses the start-up parameter options (a connection pooler in between?): "
    "client_connection_check_interval is not set, so the server does not notice a run that is killed while its "
    "migration text waits, and that text may still commit";
const char* const kCheckDroppedNotice =
    "the connection dropped the start-up parameter options without refusing it (a connection pooler with "
    "ignore_startup_parameters = options?): client_connection_check_interval is not set, so the server does not "
    "notice a run that is killed while its migration text waits, and that text may still commit";
// Then the notice of the pooler itself, which x-pooler=session lets through.
const char* const kPinningNotice =
    "connected through a connection pooler: x-pooler=session states that it keeps this run on one server "
    "connection, which the database lock needs; a lock found on another server connection fails the run";

class RecordedNotices : public kovrin::Observer {
 public:
  void notice(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

// Sets an environment variable for the lifetime of this object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The session's settings as a migration text of that session sees them.
struct SessionSettings {
  std::optional<std::string> searchPath, checkInterval;
};

SessionSettings settingsSeenBy(kovrin::Driver& driver, const ScratchDatabase& db) {
  auto e = driver.runText(
      "CREATE TABLE public.startup_probe AS SELECT current_setting('search_path') AS search_path, "
      "current_setting('client_connection_check_interval', true) AS check_interval;");
  if (e) throw std::runtime_error("probe text failed: " + e.text());
  auto rows = db.query("SELECT search_path, check_interval FROM public.startup_probe");
  db.exec("DROP TABLE public.startup_probe");
  return {rows.at(0).at(0), rows.at(0).at(1)};
}

// A line of standard error without the logger's date and time.
std::string afterLogPrefix(const std::string& err) {
  const auto blank = err.find(' ', err.find(' ') + 1);
  return blank == std::string::npos ? err : err.substr(blank + 1);
}

std::unique_ptr<kovrin::Driver> openWatched(const std::string& url, RecordedNotices& notices) {
  auto opened = kovrin::openDriver(url, kovrin::testing::unstopped(), notices);
  if (!opened.ok()) throw std::runtime_error("openDriver: " + opened.error.text());
  return std::move(opened.value);
}

TEST(PostgresStartup, TheClientCheckAndTheUsersOptionsBothApply) {
  ScratchDatabase db(Dialect::postgres);
  db.exec("CREATE SCHEMA startup_s; CREATE SCHEMA startup_e");
  const auto& major = testServerRow(db);
  const std::optional<std::string> check = major.checksClient ? std::optional<std::string>("1s") : std::nullopt;
  struct Case {
    const char* name;
    std::string query;      // added to the connection string
    const char* pgoptions;  // PGOPTIONS while opening, or null
    bool needsCheck;        // the case sets the check itself: only where the server has it
    std::optional<std::string> searchPath, checkInterval;
  } cases[] = {
      {"none of their own", "", nullptr, false, "\"$user\", public", check},
      {"options in the connection string", "options=-c%20search_path%3Dstartup_s", nullptr, false, "startup_s", check},
      {"PGOPTIONS", "", "-c search_path=startup_e", false, "startup_e", check},
      {"the connection string before PGOPTIONS", "options=-c%20search_path%3Dstartup_s", "-c search_path=startup_e",
       false, "startup_s", check},
      {"their own check interval wins", "options=-c%20client_connection_check_interval%3D5000", nullptr, true,
       "\"$user\", public", "5s"},
      {"their own check interval through PGOPTIONS wins", "", "-c client_connection_check_interval=0", true,
       "\"$user\", public", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsCheck && !major.checksClient) continue;
    std::optional<ScopedEnv> env;
    if (c.pgoptions) env.emplace("PGOPTIONS", c.pgoptions);
    RecordedNotices notices;
    auto driver = openWatched(db.dsn(c.query), notices);
    auto seen = settingsSeenBy(*driver, db);
    EXPECT_EQ(seen.searchPath, c.searchPath);
    EXPECT_EQ(seen.checkInterval, c.checkInterval);
  }
}

TEST(PostgresStartup, AServerWithoutTheCheckRefusesOneAttemptAndTheRunSaysSoOnce) {
  ScratchDatabase db(Dialect::postgres);
  if (auto why = kovrin::testing::statementLogUnavailable(Dialect::postgres)) GTEST_SKIP() << *why;
  const auto& major = testServerRow(db);
  const size_t refusals = major.checksClient ? 0 : 1;
  StatementLog log(db);

  RecordedNotices notices;
  auto driver = openWatched(db.dsn(), notices);
  log.take();
  EXPECT_EQ(log.refusedStartups(), refusals);
  const std::vector<std::string> expected =
      major.checksClient ? std::vector<std::string>{} : std::vector<std::string>{major.startupNotice};
  EXPECT_EQ(notices.lines, expected);

  // A whole run of the tool: the same, and the notice on standard error once.
  log.mark();
  auto run = db.migrate({"version"});
  EXPECT_EQ(run.status, 0) << run.err;
  log.take();
  EXPECT_EQ(log.refusedStartups(), refusals);
  if (major.checksClient)
    EXPECT_EQ(run.err, "");
  else
    EXPECT_EQ(afterLogPrefix(run.err), std::string(major.startupNotice) + "\n");
}

// PgBouncer with its default settings refuses the options start-up parameter.
std::string pgbouncerSessionUrl() {
  const char* v = std::getenv("KOVRIN_TEST_PGBOUNCER_SESSION_URL");
  return v ? v : "";
}

// The URL of `db` through a proxy in front of the session-pooling PgBouncer.
std::string throughPooler(const ScratchDatabase& db, const WireProxy& proxy, const std::string& query = "") {
  return "postgres://postgres@127.0.0.1:" + std::to_string(proxy.port()) + "/" + db.name() +
         "?sslmode=disable&x-pooler=session" + (query.empty() ? "" : "&" + query);
}

TEST(PostgresStartup, APoolerThatRefusesOptionsGetsOneAttemptMoreWithoutThem) {
  const std::string pooler = pgbouncerSessionUrl();
  if (pooler.empty()) GTEST_SKIP() << "no PgBouncer (KOVRIN_TEST_PGBOUNCER_SESSION_URL)";
  ScratchDatabase db(Dialect::postgres);
  const auto port = std::stoi(kovrin::testing::parsePgUrl(pooler).port);

  {
    WireProxy proxy(Dialect::postgres, "127.0.0.1", port);
    RecordedNotices notices;
    auto driver = openWatched(throughPooler(db, proxy), notices);
    EXPECT_EQ(proxy.connections(), 2u) << "one refused attempt, then the session";
    EXPECT_EQ(notices.lines, (std::vector<std::string>{kOptionsRefusedNotice, kPinningNotice}));
    EXPECT_FALSE(driver->runText("CREATE TABLE pooled_t (x int);"));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pooled_t"), "0");
  }
  {
    // The whole tool: the notice once on standard error, the report on standard output.
    WireProxy proxy(Dialect::postgres, "127.0.0.1", port);
    auto run = kovrin::testing::runTool({"-driver=postgres", "-dsn=" + throughPooler(db, proxy), "version"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = run.err.find('\n');
    ASSERT_NE(lines, std::string::npos) << run.err;
    EXPECT_EQ(afterLogPrefix(run.err.substr(0, lines + 1)), std::string(kOptionsRefusedNotice) + "\n");
    EXPECT_EQ(afterLogPrefix(run.err.substr(lines + 1)), std::string(kPinningNotice) + "\n");
    EXPECT_EQ(proxy.connections(), 2u);
  }
  {
    // The user's own options are not dropped unasked: the pooler's refusal is the failure.
    WireProxy proxy(Dialect::postgres, "127.0.0.1", port);
    RecordedNotices notices;
    auto opened = kovrin::openDriver(throughPooler(db, proxy, "options=-c%20search_path%3Dstartup_s"),
                                     kovrin::testing::unstopped(), notices);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error.text().find("unsupported startup parameter: options"), std::string::npos)
        << opened.error.text();
    EXPECT_EQ(proxy.connections(), 1u);
    EXPECT_TRUE(notices.lines.empty());
  }
}

// A PgBouncer with ignore_startup_parameters = options takes the start-up options and drops them:
// the session runs without the check it asked for, and opening says so once.
TEST(PostgresStartup, APoolerThatDropsTheOptionsSilentlyIsNamedOnce) {
  const char* pooler = std::getenv("KOVRIN_TEST_PGBOUNCER_IGNORING_URL");
  if (!pooler || !*pooler) GTEST_SKIP() << "no PgBouncer that ignores options (KOVRIN_TEST_PGBOUNCER_IGNORING_URL)";
  ScratchDatabase db(Dialect::postgres);
  const std::string url = std::string(pooler);
  const std::string dsn =
      url.substr(0, url.find('/', url.find("://") + 3)) + "/" + db.name() + "?sslmode=disable&x-pooler=session";
  RecordedNotices notices;
  auto driver = openWatched(dsn, notices);
  EXPECT_EQ(notices.lines, (std::vector<std::string>{kPinningNotice, kCheckDroppedNotice}));
  EXPECT_NE(settingsSeenBy(*driver, db).checkInterval, std::optional<std::string>("1s"));

  // The same, directly to the server: the check took effect, nothing to say.
  RecordedNotices direct;
  auto straight = openWatched(db.dsn(), direct);
  const auto& major = testServerRow(db);
  EXPECT_EQ(direct.lines,
            major.checksClient ? std::vector<std::string>{} : std::vector<std::string>{major.startupNotice});
}

}  // namespace
}  // namespace driver_testing
