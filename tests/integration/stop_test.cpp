// The operator's stop ends a run whatever it waits for. Each row: what another session holds,
// the command that waits behind it, the signal, and what the run must leave: its status within
// a few seconds, the version row, a fragment of its message. Every row also checks that nothing
// of the run is left on the server, the database lock is free, nothing the run started takes
// effect once the other session lets go, and the run has one thread while it waits.
#include "engine/stop.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <future>

#include "engine/shared/lock_key.h"
#include "support/reliability_support.h"
#include "support/wire_proxy.h"

namespace reliability {
namespace {

using kovrin::testing::WireProxy;

constexpr int kBlockSeconds = 60;  // the run reaches its wait
constexpr int kEndSeconds = 5;     // from the signal to the end of the run
constexpr int kSilentEndSeconds = 10;

// What another session holds while the run waits.
enum class Holds {
  versionTableWriteLock,  // LOCK TABLES schema_migrations WRITE: the version table's reads and writes wait
  versionTableReadLock,   // LOCK TABLES schema_migrations READ: its reads pass, its writes wait
  versionTableName,       // a RENAME onto the missing version table's name, itself waiting: the creation waits
  readerOfATable,         // an open transaction that read `payment`: its DROP TABLE waits
  rowOfTheStep,           // an uncommitted insert of the setting that step 2121 inserts
};

struct StopCase {
  const char* name;
  kovrin::testing::Dialect dialect;
  Holds holds;
  std::vector<std::string> command;
  int signal;
  int status;
  const char* row;      // the version row after the run; "missing": no version table
  const char* message;  // a fragment of standard error
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

std::string rowOrMissing(const ScratchDatabase& db) {
  return db.scalar(
             "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"
             " AND table_name = 'schema_migrations'") == "1"
             ? versionRow(db)
             : "missing";
}

std::string tableCount(const ScratchDatabase& db) {
  return db.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()").value_or("");
}

// A session of the database, other than `except`, that waits for a lock of any kind.
bool someoneWaits(const ScratchDatabase& db, const std::string& except) {
  return db.scalar(
             "SELECT COUNT(*) FROM information_schema.PROCESSLIST p LEFT JOIN information_schema.INNODB_TRX t"
             " ON t.trx_mysql_thread_id = p.ID WHERE p.DB = DATABASE() AND p.ID <> CONNECTION_ID() AND p.ID <> " +
             except + " AND (p.STATE LIKE 'Waiting for%lock' OR t.trx_state = 'LOCK WAIT')") != "0";
}

size_t threadsOf(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++n;
  return n;
}

// Ends the run with `signal` and waits at most `seconds`; the time it took goes to the test's
// record (end_seconds).
ToolRun stopAndWait(ToolProcess& run, int signal, int seconds) {
  run.kill(signal);
  const auto stopped = std::chrono::steady_clock::now();
  ToolRun ended = run.wait(seconds);
  ::testing::Test::RecordProperty(
      "end_seconds", std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count()));
  return ended;
}

bool lockIsFree(const ScratchDatabase& db) {
  return db.scalar("SELECT IS_FREE_LOCK('" + kovrin::mysqlLockKey(db.name(), "schema_migrations") + "')") == "1";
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

// The other session's part of a case: it prepares the database and takes its lock, lets go
// after the run ended, and checks that nothing of the run took effect afterwards.
class Holder {
 public:
  Holder(Holds holds, ScratchDatabase& db) : holds_(holds), db_(db) {}
  ~Holder() {
    if (!renaming_.valid()) return;
    // A test that ended early leaves the rename waiting behind the reader, which it outlives.
    if (renaming_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      db_.exec("KILL QUERY " + renamer_->sessionId());
    renaming_.wait();
  }

  void take() {
    holder_ = std::make_unique<HeldConnection>(db_);
    switch (holds_) {
      case Holds::versionTableWriteLock:
        holder_->exec("LOCK TABLES `schema_migrations` WRITE");
        break;
      case Holds::versionTableReadLock:
        nameMetadataLockHolders(db_);
        holder_->exec("LOCK TABLES `schema_migrations` READ");
        break;
      case Holds::versionTableName:
        // The reader keeps `zz` from being renamed; the rename holds the new name meanwhile.
        db_.exec("CREATE TABLE zz (x int)");
        holder_->exec("START TRANSACTION");
        holder_->exec("SELECT * FROM zz");
        renamer_ = std::make_unique<HeldConnection>(db_);
        renaming_ = std::async(std::launch::async, [this] {
          try {
            renamer_->exec("RENAME TABLE zz TO schema_migrations");
          } catch (const std::exception&) {
            // canceled below once the run ended
          }
        });
        ASSERT_TRUE(eventually(kBlockSeconds, [&] { return someoneWaits(db_, holder_->sessionId()); }));
        break;
      case Holds::readerOfATable:
        holder_->exec("START TRANSACTION");
        holder_->exec("SELECT COUNT(*) FROM `payment`");
        break;
      case Holds::rowOfTheStep:
        holder_->exec("START TRANSACTION");
        holder_->exec(
            "INSERT INTO `system` (`category`, `key`, `value`, `type`, `desc`, `created_at`, `updated_at`)"
            " VALUES ('invite', 'WithdrawalMethod', 'held', 'string', '', NOW(3), NOW(3))");
        break;
    }
  }

  // Sessions of the test's own, which the run's leftovers are told apart from.
  std::vector<std::string> sessions() const {
    std::vector<std::string> ids{holder_->sessionId()};
    if (renamer_) ids.push_back(renamer_->sessionId());
    return ids;
  }

  // The session whose lock the run waits behind, as the run's notice names it.
  const std::string& lockingSession() const { return holder_->sessionId(); }

  // Lets go and checks that nothing the run had sent takes effect now.
  void releaseAndCheck(const std::string& tablesAfterTheRun) {
    switch (holds_) {
      case Holds::versionTableWriteLock:
      case Holds::versionTableReadLock:
        holder_->exec("UNLOCK TABLES");
        break;
      case Holds::versionTableName:
        db_.exec("KILL QUERY " + renamer_->sessionId());
        renaming_.wait();
        holder_->exec("COMMIT");
        EXPECT_EQ(rowOrMissing(db_), "missing") << "the version table was created after the stop";
        break;
      case Holds::readerOfATable:
        holder_->exec("COMMIT");
        EXPECT_EQ(tableCount(db_), tablesAfterTheRun) << "a table was dropped after the stop";
        break;
      case Holds::rowOfTheStep:
        holder_->exec("ROLLBACK");
        EXPECT_EQ(db_.scalar("SELECT COUNT(*) FROM `system` WHERE `key` = 'WithdrawalMethod'"), "0")
            << "the step's insert committed after the stop";
        break;
    }
  }

 private:
  Holds holds_;
  ScratchDatabase& db_;
  std::unique_ptr<HeldConnection> holder_;
  std::unique_ptr<HeldConnection> renamer_;
  std::future<void> renaming_;
};

std::unique_ptr<ScratchDatabase> databaseFor(const StopCase& c) {
  if (c.holds == Holds::versionTableName) return std::make_unique<ScratchDatabase>(c.dialect);
  auto db = migratedDatabase(c.dialect);
  if (c.holds == Holds::rowOfTheStep) stepDownTo(*db, 2120);
  return db;
}

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, EndsTheRunWhileItWaitsBehindAnotherSession) {
  const StopCase& c = GetParam();
  auto db = databaseFor(c);
  Holder holder(c.holds, *db);
  holder.take();
  ToolProcess run(*db, c.command);
  ASSERT_TRUE(eventually(kBlockSeconds, [&] {
    return !run.running() ||
           (c.holds == Holds::versionTableName ? db->scalar("SELECT COUNT(*) FROM information_schema."
                                                            "PROCESSLIST WHERE DB = DATABASE() AND INFO "
                                                            "LIKE 'CREATE TABLE IF NOT EXISTS%'") != "0"
                                               : someoneWaits(*db, holder.lockingSession()));
  }));
  ASSERT_TRUE(run.running()) << run.wait(1).err;
  if (c.holds == Holds::versionTableReadLock) {
    // After a few seconds the run names who holds the version table.
    const std::string notice =
        "waiting for the version table schema_migrations, locked by connection " + holder.lockingSession() + " (";
    EXPECT_TRUE(eventually(kBlockSeconds, [&] { return run.errSoFar().find(notice) != std::string::npos; }))
        << run.errSoFar();
  }
  EXPECT_EQ(threadsOf(run.pid()), 1u) << "the run waits on more than its own thread";

  ToolRun ended = stopAndWait(run, c.signal, kEndSeconds);
  ASSERT_FALSE(run.timedOut()) << "the run went on after the stop";
  EXPECT_EQ(ended.status, c.status) << ended.err;
  EXPECT_EQ(ended.out, "");
  EXPECT_NE(withoutLogPrefix(ended.err).find(c.message), std::string::npos) << ended.err;

  // Checked while the other session still holds its lock: a statement of the run left on the
  // server would still be waiting there.
  std::vector<std::string> left = otherSessions(*db, holder.sessions().front());
  if (holder.sessions().size() > 1) std::erase(left, holder.sessions().back());
  EXPECT_TRUE(left.empty()) << "a statement of the run is still on the server";
  EXPECT_TRUE(lockIsFree(*db));
  holder.releaseAndCheck(tableCount(*db));
  EXPECT_EQ(rowOrMissing(*db), c.row);
}

const StopCase kCases[] = {
    {"MysqlVersionWriteBehindLockTables",
     Dialect::mysql,
     Holds::versionTableReadLock,
     {"force", "2130"},
     SIGTERM,
     1,
     "2131/false",
     "force 2130: canceled by SIGTERM: Query execution was interrupted; the version table shows version "
     "2131, clean in line 0: DELETE FROM `schema_migrations` LIMIT 1"},
    {"MysqlVersionReadBehindLockTables",
     Dialect::mysql,
     Holds::versionTableWriteLock,
     {"version"},
     SIGINT,
     1,
     "2131/false",
     "version: canceled by SIGINT"},
    {"MysqlVersionTableCreationAtOpening",
     Dialect::mysql,
     Holds::versionTableName,
     {"up"},
     SIGTERM,
     1,
     "missing",
     "stopped by SIGTERM while opening the session: nothing left dirty"},
    {"MysqlDropBehindAReader",
     Dialect::mysql,
     Holds::readerOfATable,
     {"drop"},
     SIGTERM,
     1,
     "2131/false",
     "drop: canceled by SIGTERM: Query execution was interrupted in line 0: DROP TABLE IF EXISTS `payment`"},
    {"MysqlSighupInsideAStepOnARowLock",
     Dialect::mysql,
     Holds::rowOfTheStep,
     {"up"},
     SIGHUP,
     1,
     "2121/true",
     "canceled by SIGHUP: Query execution was interrupted"},
    {"MysqlSigquitInsideAStepOnARowLock",
     Dialect::mysql,
     Holds::rowOfTheStep,
     {"up"},
     SIGQUIT,
     1,
     "2121/true",
     "canceled by SIGQUIT: Query execution was interrupted"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Stop, ::testing::ValuesIn(kCases), [](const auto& info) { return info.param.name; });

// A loopback port that accepts connections (the kernel completes them) and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("silent listener: bind failed");
    socklen_t size = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }
  // True once a client's connection waits to be accepted.
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(StopSilentServer, DuringTheConnectEndsAtOnce) {
  SilentListener server;
  ToolProcess run(
      {"-driver=mysql", "-dsn=mysql://root@tcp(127.0.0.1:" + std::to_string(server.port()) + ")/app", "version"});
  ASSERT_TRUE(eventually(kBlockSeconds, [&] { return server.connected() || !run.running(); }));
  ASSERT_TRUE(run.running()) << run.wait(1).err;
  ToolRun ended = stopAndWait(run, SIGTERM, kSilentEndSeconds);
  ASSERT_FALSE(run.timedOut()) << "the connect went on after the stop";
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_NE(ended.err.find("failed to open database: stopped by SIGTERM while connecting\n"), std::string::npos)
      << ended.err;
}

// The server stops answering the run (a proxy holds its next statement, and the cancel's too):
// after a short limit the run closes its connection and says that the statement may still complete.
TEST(StopSilentServer, WhileAStatementGetsNoAnswerClosesTheConnection) {
  ScratchDatabase db(Dialect::mysql);
  std::string host;
  int port = 0;
  if (!kovrin::testing::serverAddress(db, host, port)) GTEST_SKIP() << "the test server is not reached over TCP";
  WireProxy proxy(Dialect::mysql, host, port);
  // The run waits for the lock while opening; the statement after the grant is held back.
  HeldConnection holder(db);
  const std::string key = kovrin::mysqlLockKey(db.name(), "schema_migrations");
  holder.exec("SELECT GET_LOCK('" + key + "', 0)");
  ToolProcess run({"-driver=mysql", "-dsn=" + kovrin::testing::dsnThrough(db, proxy), "up"});
  ASSERT_TRUE(eventually(kBlockSeconds, [&] { return !blockedSession(db, Wait::toolLock).empty() || !run.running(); }));
  ASSERT_TRUE(run.running()) << run.wait(1).err;
  proxy.holdAfter(proxy.forwarded() + 1);
  holder.exec("SELECT RELEASE_LOCK('" + key + "')");
  ASSERT_TRUE(proxy.waitHeld(kBlockSeconds));

  ToolRun ended = stopAndWait(run, SIGTERM, kSilentEndSeconds);
  ASSERT_FALSE(run.timedOut()) << "the run waited for the silent server after the stop";
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_NE(ended.err.find("stopped by SIGTERM, but the statement could not be canceled: KILL QUERY had no answer in "
                           "time; the connection was closed, and the statement may still complete on the server"),
            std::string::npos)
      << ended.err;
  EXPECT_NE(ended.err.find("stopped by SIGTERM while opening the session"), std::string::npos) << ended.err;
}

// A user at its connection limit cannot open the second connection that carries KILL QUERY: the
// text is not canceled, and the run says so, with the row it leaves either way.
TEST(StopWithoutACancel, SaysTheTextMayStillComplete) {
  auto db = migratedDatabase(Dialect::mysql);
  stepDownTo(*db, 2120);
  const std::string user = "kvlim_" + db->name().substr(db->name().size() - 10);
  db->exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw' WITH MAX_USER_CONNECTIONS 1; GRANT ALL ON `" +
           db->name() + "`.* TO '" + user + "'@'%'");
  struct DropUser {
    ScratchDatabase& db;
    std::string user;
    ~DropUser() { db.exec("DROP USER '" + user + "'@'%'"); }
  } dropUser{*db, user};
  std::string dsn = db->dsn();
  dsn.replace(dsn.find("root@"), 5, user + ":pw@");

  ToolRun ended;
  {
    HeldConnection holder(*db);
    holder.exec("LOCK TABLES `system` WRITE");
    ToolProcess run({"-driver=mysql", "-dsn=" + dsn, "up"});
    ASSERT_TRUE(
        eventually(kBlockSeconds, [&] { return !blockedSession(*db, Wait::tableLock).empty() || !run.running(); }));
    ASSERT_TRUE(run.running()) << run.wait(1).err;
    ended = stopAndWait(run, SIGTERM, kSilentEndSeconds);
    ASSERT_FALSE(run.timedOut()) << "the run waited for its text after the stop";
  }
  EXPECT_EQ(ended.status, 1) << ended.err;
  const std::string err = withoutLogPrefix(ended.err);
  EXPECT_EQ(err.find("canceled by SIGTERM"), std::string::npos) << err;
  EXPECT_EQ(err.rfind("up: migration not canceled in line 0: ", 0), 0u) << err;
  EXPECT_NE(err.find("stopped by SIGTERM, but the statement could not be canceled: no second connection for KILL "
                     "QUERY: User '" +
                     user + "' has exceeded the 'max_user_connections' resource"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("the statement may still complete on the server; the version table shows version 2121, dirty, "
                     "either way)"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace reliability
