// A stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT) sent to a run while it waits: on a lock another
// session holds (inside a step, on the version table, on the database lock, on a table that
// drop wants), on a server that stopped answering, on a connect that is never answered, on a
// cancel that cannot be sent, inside the flight of version marks, on a commit that waits for a
// synchronous standby. Each row names what the other side does, the command, and what the run
// must end with: the status within a bound, a fragment of its message, the version row. Then
// nothing of the run is left on the server, the database lock is free, and nothing is written
// or dropped after the stop. A MySQL run waits on its one thread.
#include "engine/stop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "engine/shared/lock_key.h"
#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/reliability_support.h"
#include "support/wire_proxy.h"

#ifndef KOVRIN_TEST_SOURCE_DIR
#define KOVRIN_TEST_SOURCE_DIR "tests"
#endif

namespace reliability {
namespace {

using kovrin::testing::lastVersions;

using kovrin::testing::WireProxy;

constexpr double kBlockSeconds = 60;

// What the other side does while the run waits. Opening looks for the version table without
// the lock, so it waits for the lock only on a database without that table.
enum class Holds {
  settingsTable,  // a lock on the table that step 2121's text writes
  versionTable,   // LOCK TABLE on the version table: its reads and writes wait
  // An idle transaction that has read the version table (PostgreSQL), LOCK TABLES ... READ on
  // it (MySQL): its reads pass, its writes wait.
  versionTableReader,
  // An open transaction that creates the version table (PostgreSQL); a rename onto its name that
  // itself waits behind a reader (MySQL)
  newVersionTable,
  tableReader,     // an idle transaction that has read one of the tables (`system`; MySQL `payment`)
  rowOfTheStep,    // an uncommitted insert of the setting that step 2121 inserts (MySQL: a row lock)
  lockAtOpening,   // the database lock, while the run opens on a database without the version table
  lockInRun,       // the database lock, while the run waits for it inside its command
  silentServer,    // the settings table, and then the server stops answering (a proxy goes silent)
  silentConnect,   // a server that takes the connection and never answers
  cancelRefused,   // the settings table, and the cancel request's connection is refused
  userAtItsLimit,  // the settings table, and the run's user may open no second connection (MySQL)
  marksInFlight,   // the server holds the flight of version marks as the stop comes
  standbyDown,     // synchronous_standby_names names a standby that never answers (a server of its own)
  // An idle transaction that has read the table step 2131 alters (MySQL: 2123's `subscribe`),
  // while the step waits to be tried again.
  retryPause,
};

struct StopCase {
  std::string name;
  Dialect dialect;
  Holds holds;
  long long startAt;  // the version the database is brought to first; -1: a fresh database
  std::vector<std::string> command;
  int signal;
  int status;
  int withinSeconds;                   // from the signal to the end of the run
  std::vector<std::string> fragments;  // in standard error, without the logger's prefixes
  std::string row;                     // the version row after the run, once the other side let go; empty: none checked
};

// The row's name, where a failing row is reported.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

std::string lockKey(const ScratchDatabase& db) { return kovrin::mysqlLockKey(db.name(), "schema_migrations"); }

int advisoryLocks(const ScratchDatabase& db) {
  return std::stoi(db.scalar("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND database = (SELECT oid "
                             "FROM pg_database WHERE datname = current_database())")
                       .value_or("-1"));
}

bool lockIsFree(const ScratchDatabase& db) {
  if (db.dialect() == Dialect::postgres) return advisoryLocks(db) == 0;
  return db.scalar("SELECT IS_FREE_LOCK('" + lockKey(db) + "')") == "1";
}

// A MySQL session of the database, other than those in `except`, that waits for a lock of any kind.
bool mysqlSessionWaits(const ScratchDatabase& db, const std::string& except) {
  return db.scalar(
             "SELECT COUNT(*) FROM information_schema.PROCESSLIST p LEFT JOIN information_schema.INNODB_TRX t"
             " ON t.trx_mysql_thread_id = p.ID WHERE p.DB = DATABASE() AND p.ID <> CONNECTION_ID() AND p.ID NOT IN (" +
             except + ") AND (p.STATE LIKE 'Waiting for%lock' OR t.trx_state = 'LOCK WAIT')") != "0";
}

size_t threadsOf(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++n;
  return n;
}

// The server names metadata lock holders through this plugin (performance_schema is off on
// the scratch server); installed once for the whole server.
void nameMetadataLockHolders(const ScratchDatabase& db) {
  try {
    db.exec("INSTALL SONAME 'metadata_lock_info'");
  } catch (const std::exception&) {
    // already installed, by an earlier test or one beside this one
  }
}

std::string schemaOf(const ScratchDatabase& db) {
  return db.dialect() == Dialect::postgres ? "current_schema()" : "DATABASE()";
}

int tableCount(const ScratchDatabase& db) {
  return std::stoi(
      db.scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = " + schemaOf(db)).value_or("-1"));
}

// A PostgreSQL server of its own whose commits wait for a synchronous standby that never
// comes; the scratch database on it waits at every commit. Named to the scratch databases
// through the environment for its lifetime.
class ServerWithoutItsStandby {
 public:
  ServerWithoutItsStandby() {
    char dir[] = "/tmp/kovrin-standby-down.XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    chmod(dir_.c_str(), 0755);
    if (const char* v = std::getenv("KOVRIN_TEST_PG_URL")) saved_ = v;
    // The binaries of the test server's own major (KOVRIN_PG_BIN of its env lines).
    const std::string lines = shellOutput(script() + " start --dir " + dir_ + " postgres 2>&1");
    const auto at = lines.find("KOVRIN_TEST_PG_URL=");
    if (at == std::string::npos) throw std::runtime_error("no server: " + lines);
    const std::string url = lines.substr(at + 19, lines.find('\n', at) - at - 19);
    setenv("KOVRIN_TEST_PG_URL", url.c_str(), 1);
  }
  ~ServerWithoutItsStandby() {
    std::system((script() + " stop --dir " + dir_ + " >/dev/null 2>&1; rm -rf " + dir_).c_str());
    if (saved_) setenv("KOVRIN_TEST_PG_URL", saved_->c_str(), 1);
  }
  // The server waits for the standby from now on; `db` commits synchronously.
  void requireStandby(const ScratchDatabase& db) {
    db.exec("ALTER SYSTEM SET synchronous_standby_names = 'kovrin_standby_that_is_down'");
    db.exec("SELECT pg_reload_conf()");
    db.exec("ALTER DATABASE \"" + db.name() + "\" SET synchronous_commit = on");
  }

 private:
  static std::string script() { return std::string(KOVRIN_TEST_SOURCE_DIR) + "/../scripts/servers.sh"; }
  std::string dir_;
  std::optional<std::string> saved_;
};

// How many statements the proxy forwards for `up` from two versions below the newest before the
// flight that carries the next version's clean mark with the newest one's dirty mark reaches its
// second transaction (its BEGIN): counted on a sibling database, as the statements of a run do
// not depend on the data.
size_t statementsBeforeTheNewestDirtyMark() {
  auto db = migratedDatabase(Dialect::postgres);
  stepDownTo(*db, lastVersions(3)[0]);
  std::string host;
  int port = 0;
  if (!serverAddress(*db, host, port)) throw std::runtime_error("no TCP server");
  WireProxy proxy(Dialect::postgres, host, port);
  auto run = kovrin::testing::runTool({"-driver=postgres", "-dsn=" + dsnThrough(*db, proxy), "up"}, 120);
  if (run.status != 0) throw std::runtime_error("calibration run failed: " + run.err);
  const auto statements = proxy.statements();
  auto bookkeeping = [](const std::string& s) {
    for (const char* start : {"SELECT", "BEGIN", "TRUNCATE", "INSERT INTO \"public\".\"schema_migrations\"", "COMMIT"})
      if (s.rfind(start, 0) == 0) return true;
    return false;
  };
  for (size_t i = 0; i < statements.size(); ++i)
    if (!bookkeeping(statements[i])) return i + 5;  // the text below the newest, then BEGIN, TRUNCATE, INSERT, COMMIT
  throw std::runtime_error("no migration text seen");
}

// Everything the other side of one case holds, given up by release() or at the end.
class OtherSide {
 public:
  OtherSide(const StopCase& c, ScratchDatabase& db, ServerWithoutItsStandby* standby)
      : c_(c), db_(db), standby_(standby) {}
  ~OtherSide() {
    if (renaming_.valid()) {
      // A case that ended early leaves the rename waiting behind the reader, which it outlives.
      if (renaming_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        db_.exec("KILL QUERY " + renamer_->sessionId());
      renaming_.wait();
    }
    if (!limitedUser_.empty()) db_.exec("DROP USER '" + limitedUser_ + "'@'%'");
  }

  // Arranges the case and returns the tool's arguments.
  std::vector<std::string> arrange() {
    std::string dsn = db_.dsn();
    switch (c_.holds) {
      case Holds::settingsTable:
      case Holds::silentServer:
      case Holds::cancelRefused:
      case Holds::userAtItsLimit:
        hold(c_.dialect == Dialect::postgres
                 ? std::vector<std::string>{"BEGIN", "LOCK TABLE \"system\" IN ACCESS EXCLUSIVE MODE"}
                 : std::vector<std::string>{"LOCK TABLES `system` WRITE"});
        break;
      case Holds::versionTable:
        hold(c_.dialect == Dialect::postgres ? std::vector<std::string>{"BEGIN", "LOCK TABLE schema_migrations"}
                                             : std::vector<std::string>{"LOCK TABLES `schema_migrations` WRITE"});
        break;
      case Holds::versionTableReader:
        if (c_.dialect == Dialect::mysql) nameMetadataLockHolders(db_);
        hold(c_.dialect == Dialect::postgres ? std::vector<std::string>{"BEGIN", "SELECT * FROM schema_migrations"}
                                             : std::vector<std::string>{"LOCK TABLES `schema_migrations` READ"});
        break;
      case Holds::newVersionTable:
        if (c_.dialect == Dialect::postgres) {
          hold({"BEGIN",
                "CREATE TABLE schema_migrations (version bigint not null primary key, dirty boolean not null)"});
          break;
        }
        // The reader keeps `zz` from being renamed; the rename holds the new name meanwhile.
        db_.exec("CREATE TABLE zz (x int)");
        hold({"START TRANSACTION", "SELECT * FROM zz"});
        renamer_ = std::make_unique<HeldConnection>(db_);
        renaming_ = std::async(std::launch::async, [this] {
          try {
            renamer_->exec("RENAME TABLE zz TO schema_migrations");
          } catch (const std::exception&) {
            // canceled once the run ended
          }
        });
        if (!eventually(kBlockSeconds, [&] { return mysqlSessionWaits(db_, holder_->sessionId()); }))
          throw std::runtime_error("the rename does not wait");
        break;
      case Holds::tableReader:
        hold(c_.dialect == Dialect::postgres
                 ? std::vector<std::string>{"BEGIN", "SELECT count(*) FROM \"system\""}
                 : std::vector<std::string>{"START TRANSACTION", "SELECT COUNT(*) FROM `payment`"});
        break;
      case Holds::rowOfTheStep:
        hold({"START TRANSACTION",
              "INSERT INTO `system` (`category`, `key`, `value`, `type`, `desc`, `created_at`, `updated_at`)"
              " VALUES ('invite', 'WithdrawalMethod', 'held', 'string', '', NOW(3), NOW(3))"});
        break;
      case Holds::lockAtOpening:
      case Holds::lockInRun:
        if (c_.dialect == Dialect::postgres) {
          first_ = driver_testing::openOn(db_);  // which creates the version table
          // Without it the run's opening has to create it, under the lock.
          if (c_.holds == Holds::lockAtOpening) db_.exec("DROP TABLE schema_migrations");
          if (first_->lock()) throw std::runtime_error("lock failed");
        } else {
          holder_ = std::make_unique<HeldConnection>(db_);
          holder_->exec("SELECT GET_LOCK('" + lockKey(db_) + "', 0)");
        }
        break;
      case Holds::silentConnect:
        dsn = throughProxy();
        proxy_->silence();
        break;
      case Holds::marksInFlight:
        dsn = throughProxy();
        proxy_->holdAfter(statementsBeforeTheNewestDirtyMark());
        break;
      case Holds::standbyDown:
        standby_->requireStandby(db_);
        break;
      case Holds::retryPause:
        hold(c_.dialect == Dialect::postgres
                 ? std::vector<std::string>{"BEGIN", "SELECT count(*) FROM servers"}
                 : std::vector<std::string>{"START TRANSACTION", "SELECT count(*) FROM subscribe"});
        // The first pause lasts one to two seconds: the stop comes while it lasts.
        dsn = db_.dsn("x-table-lock-wait=1s");
        break;
    }
    if (c_.holds == Holds::silentServer || c_.holds == Holds::cancelRefused) dsn = throughProxy();
    if (c_.holds == Holds::userAtItsLimit) dsn = limitedUserDsn();
    std::vector<std::string> args{std::string("-driver=") + kovrin::testing::dialectName(c_.dialect), "-dsn=" + dsn};
    args.insert(args.end(), c_.command.begin(), c_.command.end());
    return args;
  }

  // Waits until the run waits where the case wants it, and does what the case does then.
  ::testing::AssertionResult waitForTheRun(ToolProcess& run) {
    bool there = false;
    switch (c_.holds) {
      case Holds::newVersionTable:
        if (c_.dialect == Dialect::mysql) {
          // The run waits behind the rename: to look for the table, or to create it.
          const std::string others = holder_->sessionId() + ", " + renamer_->sessionId();
          there = eventually(kBlockSeconds, [&] { return mysqlSessionWaits(db_, others) || !run.running(); });
          break;
        }
        [[fallthrough]];
      case Holds::settingsTable:
      case Holds::versionTable:
      case Holds::tableReader:
      case Holds::silentServer:
      case Holds::cancelRefused:
      case Holds::userAtItsLimit:
        there =
            eventually(kBlockSeconds, [&] { return !blockedSession(db_, Wait::tableLock).empty() || !run.running(); });
        break;
      case Holds::rowOfTheStep:
        there =
            eventually(kBlockSeconds, [&] { return mysqlSessionWaits(db_, holder_->sessionId()) || !run.running(); });
        break;

      case Holds::lockAtOpening:
      case Holds::lockInRun:
        there =
            eventually(kBlockSeconds, [&] { return !blockedSession(db_, Wait::toolLock).empty() || !run.running(); });
        break;
      case Holds::versionTableReader:
        there = eventually(kBlockSeconds, [&] {
          return run.errSoFar().find("waiting for the version table schema_migrations, locked by " +
                                     std::string(c_.dialect == Dialect::postgres ? "server process " : "connection ") +
                                     holder_->sessionId() + " (") != std::string::npos ||
                 !run.running();
        });
        break;
      case Holds::silentConnect:
        there = eventually(kBlockSeconds, [&] { return proxy_->connections() >= 1 || !run.running(); });
        break;
      case Holds::marksInFlight:
        there = proxy_->waitHeld(static_cast<int>(kBlockSeconds));
        break;
      case Holds::standbyDown:
        there = eventually(kBlockSeconds, [&] {
          return run.errSoFar().find("waiting for a synchronous standby to confirm the commit") != std::string::npos ||
                 !run.running();
        });
        break;
      case Holds::retryPause:
        there = eventually(kBlockSeconds,
                           [&] { return run.errSoFar().find("attempt 2 of") != std::string::npos || !run.running(); });
        break;
    }
    if (!there || !run.running())
      return ::testing::AssertionFailure() << "the run does not wait as the case wants: " << run.errSoFar();
    // The wait needs no thread of its own.
    if (c_.dialect == Dialect::mysql && threadsOf(run.pid()) != 1)
      return ::testing::AssertionFailure() << "the run waits with " << threadsOf(run.pid()) << " threads";
    if (c_.holds == Holds::silentServer) proxy_->silence();
    if (c_.holds == Holds::cancelRefused) proxy_->refuseNew();
    tablesAtTheStop_ = tableCount(db_);
    // Counted before the signal: the run's cancel request may reach the proxy at once.
    if (proxy_) connectionsAtTheStop_ = proxy_->connections();
    return ::testing::AssertionSuccess();
  }

  // Right after the signal.
  void afterTheSignal() {
    if (c_.holds != Holds::marksInFlight) return;
    // The cancel request arrives through the proxy first (the server has no statement to cancel
    // then); the flight goes on after it and completes.
    eventually(5, [&] { return proxy_->connections() > connectionsAtTheStop_; });
    proxy_->holdAfter(WireProxy::kNever);
  }

  // Checks made while the other side still holds what it holds.
  void checkWhileHeld() {
    // A proxy that keeps the run's server connection open is given up first: the server then
    // notices the client is gone, where it checks (PostgreSQL 14 and newer).
    // Where it does not, the text the run left behind may still complete, as the run said.
    const bool behindProxy = proxy_ != nullptr;
    proxy_.reset();
    // MariaDB never notices a client that is gone while the statement waits for a lock; nor
    // that the run closed its connection when it could not send the cancel.
    if (c_.dialect == Dialect::postgres)
      leftBehind_ = behindProxy && !testServerRow(db_).checksClient;
    else
      leftBehind_ = (behindProxy && c_.holds != Holds::silentConnect) || c_.holds == Holds::userAtItsLimit;
    if (leftBehind_) return;
    const std::string except = holder_ ? holder_->sessionId() : "";
    EXPECT_TRUE(eventually(5, [&] { return otherSessions(db_, except).size() == heldSessions(); }))
        << "the run's statement still waits on the server";
    if (c_.holds != Holds::lockAtOpening && c_.holds != Holds::lockInRun) {
      EXPECT_TRUE(lockIsFree(db_));
    }
    if (c_.holds != Holds::newVersionTable && c_.holds != Holds::standbyDown) {
      EXPECT_EQ(tableCount(db_), tablesAtTheStop_) << "tables were created or dropped after the stop";
    }
  }

  void release() {
    if (renaming_.valid()) {
      db_.exec("KILL QUERY " + renamer_->sessionId());
      renaming_.wait();
    }
    if (holder_ && c_.dialect == Dialect::mysql) holder_->exec("UNLOCK TABLES");
    if (holder_) holder_->exec("ROLLBACK");
    const bool holdsTheLock = c_.holds == Holds::lockAtOpening || c_.holds == Holds::lockInRun;
    if (holdsTheLock && c_.dialect == Dialect::mysql) holder_->exec("SELECT RELEASE_LOCK('" + lockKey(db_) + "')");
    holder_.reset();
    if (first_ && holdsTheLock) first_->unlock();
    first_.reset();
    EXPECT_TRUE(eventually(5, [&] { return lockIsFree(db_); }));
  }

  // What the rest of the run's state must be once the other side let go.
  void checkAfterwards() {
    // Nothing the run was stopped in takes effect later.
    if (c_.holds == Holds::newVersionTable) {
      EXPECT_FALSE(driver_testing::tableExists(db_, "", "schema_migrations")) << "the run's table creation went on";
    } else if (c_.holds != Holds::standbyDown && !leftBehind_) {
      EXPECT_EQ(tableCount(db_), tablesAtTheStop_) << "tables were dropped after the stop";
    }
    if (c_.holds == Holds::settingsTable && c_.command.front() == "down") {
      // 2121's down text drops withdrawals, then deletes a row of the locked table: PostgreSQL
      // rolled the whole text back, MySQL kept the drop; the run's message says which.
      EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = " + schemaOf(db_) +
                           " AND table_name = 'withdrawals'"),
                c_.dialect == Dialect::postgres ? "1" : "0");
      EXPECT_EQ(db_.scalar(c_.dialect == Dialect::postgres
                               ? "SELECT COUNT(*) FROM \"system\" WHERE \"key\" = 'WithdrawalMethod'"
                               : "SELECT COUNT(*) FROM `system` WHERE `key` = 'WithdrawalMethod'"),
                "1")
          << "the canceled delete took effect later";
    } else if (c_.dialect == Dialect::mysql && (c_.holds == Holds::settingsTable || c_.holds == Holds::rowOfTheStep)) {
      EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM `system` WHERE `key` = 'WithdrawalMethod'"), "0");
    }
  }

 private:
  void hold(const std::vector<std::string>& statements) {
    holder_ = std::make_unique<HeldConnection>(db_);
    for (const auto& s : statements) holder_->exec(s);
  }
  std::string throughProxy() {
    std::string host;
    int port = 0;
    if (!serverAddress(db_, host, port)) throw std::runtime_error("the test server is not reached over TCP");
    proxy_ = std::make_unique<WireProxy>(c_.dialect, host, port);
    return dsnThrough(db_, *proxy_);
  }
  // A user of the run's own that may open one connection at a time, and its connection string.
  std::string limitedUserDsn() {
    limitedUser_ = "kvlim_" + db_.name().substr(db_.name().size() - 10);
    db_.exec("CREATE USER '" + limitedUser_ + "'@'%' IDENTIFIED BY 'pw' WITH MAX_USER_CONNECTIONS 1; GRANT ALL ON `" +
             db_.name() + "`.* TO '" + limitedUser_ + "'@'%'");
    std::string dsn = db_.dsn();
    return dsn.replace(dsn.find("root@"), 5, limitedUser_ + ":pw@");
  }
  // Sessions of the other side itself that stay connected.
  size_t heldSessions() const { return (first_ ? 1 : 0) + (renamer_ ? 1 : 0); }

  const StopCase& c_;
  ScratchDatabase& db_;
  std::unique_ptr<HeldConnection> holder_;
  std::unique_ptr<kovrin::Driver> first_;
  std::unique_ptr<WireProxy> proxy_;
  std::unique_ptr<HeldConnection> renamer_;
  std::future<void> renaming_;
  std::string limitedUser_;
  ServerWithoutItsStandby* standby_;
  int tablesAtTheStop_ = -1;
  size_t connectionsAtTheStop_ = 0;
  bool leftBehind_ = false;  // the server cannot notice that the run is gone
};

std::unique_ptr<ScratchDatabase> databaseAt(Dialect d, long long version) {
  if (version < 0) return std::make_unique<ScratchDatabase>(d);
  auto db = migratedDatabase(d);
  if (version < kovrin::testing::newestVersion()) stepDownTo(*db, version);
  return db;
}

std::string sig(int signal) { return kovrin::signalName(signal); }

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, EndsTheRunWithinItsBoundAndLeavesWhatTheProtocolSays) {
  const StopCase& c = GetParam();
  std::unique_ptr<ServerWithoutItsStandby> standby;
  if (c.holds == Holds::standbyDown) standby = std::make_unique<ServerWithoutItsStandby>();
  auto db = databaseAt(c.dialect, c.startAt);
  OtherSide other(c, *db, standby.get());
  ToolProcess run(other.arrange());
  ASSERT_TRUE(other.waitForTheRun(run));

  const auto signalled = std::chrono::steady_clock::now();
  run.kill(c.signal);
  other.afterTheSignal();
  ToolRun end = run.wait(c.withinSeconds + 30);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
  std::cout << "[ measured ] " << c.name.c_str() << ": ended " << took << " ms after " << sig(c.signal) << "\n";
  ASSERT_FALSE(run.timedOut()) << "the run went on after the stop:\n" << end.err;
  EXPECT_LE(took, c.withinSeconds * 1000) << end.err;
  EXPECT_EQ(end.status, c.status) << end.err;
  EXPECT_EQ(end.out, "");
  const std::string err = withoutLogPrefix(end.err);
  for (const auto& fragment : c.fragments) EXPECT_NE(err.find(fragment), std::string::npos) << fragment << "\n" << err;
  // A cancel the server never confirmed is never reported as one.
  if (c.holds == Holds::silentServer || c.holds == Holds::cancelRefused || c.holds == Holds::userAtItsLimit) {
    EXPECT_EQ(err.find("canceled by"), std::string::npos) << err;
  }

  other.checkWhileHeld();
  other.release();
  if (!c.row.empty()) {
    EXPECT_EQ(versionRow(*db), c.row);
  }
  other.checkAfterwards();
}

const char* const kTextCanceled = "the text was canceled on the server";
const char* const kLockCanceled =
    "up: try lock failed in line 0: SELECT pg_advisory_lock($1) (details: interrupted by SIGTERM: the statement was "
    "canceled on the server";

std::vector<StopCase> cases() {
  using D = Dialect;
  // The newest version and the two below it, as the embedded set has them.
  const auto last = lastVersions(3);
  const long long newest = last[2], below = last[1], twoBelow = last[0];
  const std::string N = std::to_string(newest), B = std::to_string(below);
  std::vector<StopCase> all;
  // Inside a step whose text waits for a table lock: the text is canceled, the step stays dirty.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const std::string s = sig(signal);
    all.push_back({"postgres_inside_a_step_" + std::string(s),
                   D::postgres,
                   Holds::settingsTable,
                   2120,
                   {"up"},
                   signal,
                   1,
                   5,
                   {"up: migration failed in line 0: ", "interrupted by " + s + ": " + kTextCanceled,
                    "stopped by " + s + ": version 2121 left dirty\n"},
                   "2121/true"});
  }
  for (int signal : {SIGINT, SIGTERM})
    all.push_back({"mysql_inside_a_step_" + sig(signal),
                   D::mysql,
                   Holds::settingsTable,
                   2120,
                   {"up"},
                   signal,
                   1,
                   5,
                   {"up: migration failed", "canceled by " + sig(signal),
                    "stopped by " + sig(signal) + ": version 2121 left dirty\n"},
                   "2121/true"});
  // Inside a step whose text waits for a row lock: SIGHUP (a closed terminal or ssh session) and
  // SIGQUIT stop it too, and the insert never commits once the row is free.
  for (int signal : {SIGHUP, SIGQUIT})
    all.push_back(
        {"mysql_inside_a_step_on_a_row_lock_" + sig(signal),
         D::mysql,
         Holds::rowOfTheStep,
         2120,
         {"up"},
         signal,
         1,
         5,
         {"up: migration failed in line 0: ", "canceled by " + sig(signal) + ": Query execution was interrupted",
          "stopped by " + sig(signal) + ": version 2121 left dirty\n"},
         "2121/true"});
  // The database lock.
  for (int signal : {SIGINT, SIGTERM}) {
    const std::string s = sig(signal);
    all.push_back({"postgres_lock_wait_at_opening_" + s,
                   D::postgres,
                   Holds::lockAtOpening,
                   -1,
                   {"version"},
                   signal,
                   1,
                   5,
                   {"interrupted by " + s, "stopped by " + s + " while opening the session: nothing left dirty"},
                   ""});
    all.push_back({"postgres_lock_wait_in_the_command_" + s,
                   D::postgres,
                   Holds::lockInRun,
                   -1,
                   {"up"},
                   signal,
                   1,
                   5,
                   {signal == SIGTERM ? kLockCanceled : "up: try lock failed in line 0: SELECT pg_advisory_lock($1)"},
                   "none"});
    all.push_back({"mysql_lock_wait_at_opening_" + s,
                   D::mysql,
                   Holds::lockAtOpening,
                   -1,
                   {"up"},
                   signal,
                   1,
                   5,
                   {"try lock failed", "while opening the session: nothing left dirty", "canceled by " + s},
                   ""});
    // The version table exists, so opening takes no lock: down waits for it in the command.
    all.push_back({"mysql_lock_wait_in_the_command_" + s,
                   D::mysql,
                   Holds::lockInRun,
                   newest,
                   {"down"},
                   signal,
                   1,
                   5,
                   {"down: try lock failed", "stopped by " + s + ": nothing left dirty (at version " + N + ")",
                    "canceled by " + s},
                   N + "/false"});
  }
  // Inside a down step: the version table holds the step's target, dirty, and the run says
  // where the database is: PostgreSQL rolled the down text back, MySQL kept its statements
  // before the stopped one.
  for (int signal : {SIGINT, SIGTERM}) {
    const std::string s = sig(signal);
    all.push_back({"postgres_inside_a_down_step_" + s,
                   D::postgres,
                   Holds::settingsTable,
                   2121,
                   {"down"},
                   signal,
                   1,
                   5,
                   {"the database is still at version 2121: the down text of 2121 runs as one transaction and none of "
                    "it took effect (the version table reads 2120, dirty); once the cause is fixed, force 2121 and run "
                    "down again\nstopped by " +
                    s + ": version 2120 left dirty\n"},
                   "2120/true"});
    all.push_back({"mysql_inside_a_down_step_" + s,
                   D::mysql,
                   Holds::settingsTable,
                   2121,
                   {"down"},
                   signal,
                   1,
                   5,
                   {"the database is between version 2121 and version 2120: the statements of the down text of 2121 "
                    "before the one that failed took effect (the version table reads 2120, dirty); check by hand "
                    "which did, finish or undo them, and force the version the database is then at\nstopped by " +
                    s + ": version 2120 left dirty\n"},
                   "2120/true"});
  }
  // The version table, locked or read by another session.
  all.push_back({"postgres_force_behind_lock_table",
                 D::postgres,
                 Holds::versionTable,
                 newest,
                 {"force", B},
                 SIGTERM,
                 1,
                 5,
                 {"force " + B + ": interrupted by SIGTERM: the statement was canceled on the server",
                  "SELECT version, dirty FROM \"public\".\"schema_migrations\" LIMIT 2"},
                 N + "/false"});
  all.push_back({"postgres_force_behind_an_idle_reader",
                 D::postgres,
                 Holds::versionTableReader,
                 newest,
                 {"force", B},
                 SIGTERM,
                 1,
                 5,
                 {"state idle in transaction)",
                  "force " + B + ": interrupted by SIGTERM: the statement was canceled on the server",
                  "TRUNCATE \"public\".\"schema_migrations\""},
                 N + "/false"});
  all.push_back({"postgres_version_read_behind_lock_table",
                 D::postgres,
                 Holds::versionTable,
                 newest,
                 {"version"},
                 SIGTERM,
                 1,
                 5,
                 {"version: interrupted by SIGTERM: the statement was canceled on the server", "stopped by SIGTERM"},
                 N + "/false"});
  all.push_back(
      {"postgres_version_write_behind_an_idle_reader",
       D::postgres,
       Holds::versionTableReader,
       below,
       {"up"},
       SIGTERM,
       1,
       5,
       {"state idle in transaction)", "up: stopped by SIGTERM before the step up to version " + N + " started",
        "stopped by SIGTERM: nothing left dirty (at version " + B + ")"},
       B + "/false"});
  all.push_back({"postgres_version_table_creation_at_opening",
                 D::postgres,
                 Holds::newVersionTable,
                 -1,
                 {"up"},
                 SIGHUP,
                 1,
                 5,
                 {"interrupted by SIGHUP: the statement was canceled on the server",
                  "stopped by SIGHUP while opening the session: nothing left dirty"},
                 ""});
  all.push_back({"postgres_drop_behind_a_reader",
                 D::postgres,
                 Holds::tableReader,
                 newest,
                 {"drop"},
                 SIGINT,
                 1,
                 5,
                 {"drop: interrupted by SIGINT: the statement was canceled on the server", "DROP TABLE IF EXISTS"},
                 ""});
  all.push_back(
      {"mysql_force_behind_lock_tables_read",
       D::mysql,
       Holds::versionTableReader,
       newest,
       {"force", B},
       SIGTERM,
       1,
       5,
       {"force " + B + ": canceled by SIGTERM: Query execution was interrupted; the version table shows version " + N +
            ", clean in line 0: DELETE FROM `schema_migrations` LIMIT 1",
        "stopped by SIGTERM: nothing left dirty (at version " + N + ")"},
       N + "/false"});
  all.push_back({"mysql_version_read_behind_lock_tables",
                 D::mysql,
                 Holds::versionTable,
                 newest,
                 {"version"},
                 SIGINT,
                 1,
                 5,
                 {"version: canceled by SIGINT: Query execution was interrupted in line 0: SELECT version, dirty FROM "
                  "`schema_migrations` LIMIT 2"},
                 N + "/false"});
  all.push_back({"mysql_version_write_behind_lock_tables_read",
                 D::mysql,
                 Holds::versionTableReader,
                 below,
                 {"up"},
                 SIGTERM,
                 1,
                 5,
                 {"up: stopped by SIGTERM before the step up to version " + N + " started",
                  "stopped by SIGTERM: nothing left dirty (at version " + B + ")"},
                 B + "/false"});
  all.push_back({"mysql_version_table_creation_at_opening",
                 D::mysql,
                 Holds::newVersionTable,
                 -1,
                 {"up"},
                 SIGHUP,
                 1,
                 5,
                 {"failed to open database: canceled by SIGHUP: Query execution was interrupted in line 0: ",
                  "stopped by SIGHUP while opening the session: nothing left dirty"},
                 ""});
  all.push_back(
      {"mysql_drop_behind_a_reader",
       D::mysql,
       Holds::tableReader,
       newest,
       {"drop"},
       SIGINT,
       1,
       5,
       {"drop: canceled by SIGINT: Query execution was interrupted in line 0: DROP TABLE IF EXISTS `payment`"},
       N + "/false"});
  // A server that stops answering, a connect that is never answered, a cancel that cannot go.
  all.push_back({"postgres_silent_server",
                 D::postgres,
                 Holds::silentServer,
                 2120,
                 {"up"},
                 SIGTERM,
                 1,
                 10,
                 {"interrupted by SIGTERM: the server did not answer the cancel request within 5 seconds, so the "
                  "connection was closed: the text may still complete on the server",
                  "the outcome of the step up to version 2121 is unknown: `version` shows 2121 dirty either way"},
                 "2121/true"});
  all.push_back({"postgres_silent_connect",
                 D::postgres,
                 Holds::silentConnect,
                 newest,
                 {"version"},
                 SIGTERM,
                 1,
                 10,
                 {"interrupted by SIGTERM while connecting", "stopped by SIGTERM while opening the session"},
                 N + "/false"});
  all.push_back({"postgres_cancel_refused",
                 D::postgres,
                 Holds::cancelRefused,
                 2120,
                 {"up"},
                 SIGTERM,
                 1,
                 10,
                 {"interrupted by SIGTERM: the cancel request could not be sent (",
                  "so the connection was closed: the text may still complete on the server"},
                 "2121/true"});
  const char* const kMysqlNotCanceled = "stopped by SIGTERM, but the statement could not be canceled: ";
  const char* const kMysqlMayComplete = "the connection was closed, and the statement may still complete on the server";
  const char* const kMysqlStepUnknown =
      "the outcome of the step up to version 2121 is unknown: `version` shows 2121 dirty either way";
  all.push_back(
      {"mysql_silent_server",
       D::mysql,
       Holds::silentServer,
       2120,
       {"up"},
       SIGTERM,
       1,
       10,
       {"up: the connection ended with the migration text in flight: its outcome is unknown in line 0: ",
        std::string(kMysqlNotCanceled) + "no second connection for KILL QUERY", kMysqlMayComplete, kMysqlStepUnknown},
       "2121/true"});
  all.push_back({"mysql_silent_connect",
                 D::mysql,
                 Holds::silentConnect,
                 newest,
                 {"version"},
                 SIGTERM,
                 1,
                 10,
                 {"failed to open database: stopped by SIGTERM while connecting\n",
                  "stopped by SIGTERM while opening the session"},
                 N + "/false"});
  all.push_back(
      {"mysql_cancel_refused",
       D::mysql,
       Holds::cancelRefused,
       2120,
       {"up"},
       SIGTERM,
       1,
       10,
       {std::string(kMysqlNotCanceled) + "no second connection for KILL QUERY: ", kMysqlMayComplete, kMysqlStepUnknown},
       "2121/true"});
  all.push_back({"mysql_user_at_its_connection_limit",
                 D::mysql,
                 Holds::userAtItsLimit,
                 2120,
                 {"up"},
                 SIGTERM,
                 1,
                 10,
                 {std::string(kMysqlNotCanceled) + "no second connection for KILL QUERY: User 'kvlim_",
                  "has exceeded the 'max_user_connections' resource", kMysqlMayComplete, kMysqlStepUnknown},
                 "2121/true"});
  // The stop caught inside the flight of the clean mark below the newest version and the newest one's dirty mark.
  all.push_back({"postgres_inside_the_flight_of_marks",
                 D::postgres,
                 Holds::marksInFlight,
                 twoBelow,
                 {"up"},
                 SIGTERM,
                 1,
                 10,
                 {"up: stopped by SIGTERM before the step up to version " + N + " started",
                  "stopped by SIGTERM: nothing left dirty (at version " + B + ")"},
                 B + "/false"});
  // Between two attempts of a step whose text gave up its lock wait: the pause ends at once, the
  // step stays dirty as after a canceled text.
  all.push_back({"postgres_between_attempts_of_a_step",
                 D::postgres,
                 Holds::retryPause,
                 2130,
                 {"up"},
                 SIGTERM,
                 1,
                 5,
                 {"up: migration failed in line 0: ",
                  "interrupted by SIGTERM while the text waited to be tried again; it had given up waiting for table "
                  "servers, locked by server process ",
                  "stopped by SIGTERM: version 2131 left dirty\n"},
                 "2131/true"});
  all.push_back({"mysql_between_attempts_of_a_step",
                 D::mysql,
                 Holds::retryPause,
                 2122,
                 {"up"},
                 SIGTERM,
                 1,
                 5,
                 {"up: migration failed in line 0: ",
                  "interrupted by SIGTERM while the text waited to be tried again; it had given up waiting for a table "
                  "lock, probably held by the oldest open transaction of another session: connection ",
                  "stopped by SIGTERM: version 2123 left dirty\n"},
                 "2123/true"});
  // A commit that waits for a synchronous standby that is down: named, and the stop ends it.
  all.push_back({"postgres_synchronous_standby_down",
                 D::postgres,
                 Holds::standbyDown,
                 -1,
                 {"up"},
                 SIGTERM,
                 1,
                 10,
                 {"no standby has confirmed", "stopped by SIGTERM while opening the session: nothing left dirty"},
                 ""});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, Stop, ::testing::ValuesIn(cases()), [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace reliability
