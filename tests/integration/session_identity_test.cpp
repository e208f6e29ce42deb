// An operator who meets a held lock finds the holder with the queries of the README's
// operations section: a run is stopped while it holds the lock, and the queries must name it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_db.h"
#include "support/tool_process.h"
#include "support/transcript.h"
#include "support/wire_proxy.h"

namespace kovrin::testing {
namespace {

// The statements of a `force` run through the proxy, to find where the lock is taken.
std::vector<std::string> forceStatements(const ScratchDatabase& db, const std::string& host, int port,
                                         const std::string& query = "") {
  // The version table exists first, as it does for the held run: opening then takes no lock.
  if (auto created = db.migrate({"force", "-1"}); created.status != 0)
    throw std::runtime_error("force failed: " + created.err);
  WireProxy proxy(db.dialect(), host, port);
  std::string dsn = dsnThrough(db, proxy);
  if (!query.empty()) dsn += (dsn.find('?') == std::string::npos ? "?" : "&") + query;
  auto run = ToolProcess({std::string("-driver=") + dialectName(db.dialect()), "-dsn=" + dsn, "force", "-1"}).wait();
  if (run.status != 0) throw std::runtime_error("force failed: " + run.err);
  return proxy.statements();
}

// How many statements have run once the command's own lock (the last lock statement) has been
// granted.
size_t lockedAfter(const std::vector<std::string>& statements, const std::string& lockStatement, size_t lockSent) {
  size_t seen = 0, last = 0;
  for (size_t i = 0; i < statements.size(); ++i)
    if (statements[i] == lockStatement) ++seen, last = i;
  if (seen == 0) throw std::runtime_error("the run took no lock");
  return last + lockSent;
}

// A run of `force -1` stopped while it holds the lock; it goes on when the object ends.
class HeldRun {
 public:
  HeldRun(const ScratchDatabase& db, const std::string& host, int port, size_t holdAfter, const std::string& query = "")
      : proxy_(db.dialect(), host, port) {
    proxy_.holdAfter(holdAfter);
    std::string dsn = dsnThrough(db, proxy_);
    if (!query.empty()) dsn += (dsn.find('?') == std::string::npos ? "?" : "&") + query;
    tool_ = std::make_unique<ToolProcess>(
        std::vector<std::string>{std::string("-driver=") + dialectName(db.dialect()), "-dsn=" + dsn, "force", "-1"});
    held_ = proxy_.waitHeld(60);
  }
  bool held() const { return held_; }
  const WireProxy& proxy() const { return proxy_; }
  pid_t pid() const { return tool_->pid(); }
  ToolRun finish() {
    proxy_.holdAfter(WireProxy::kNever);
    return tool_->wait();
  }

 private:
  WireProxy proxy_;
  std::unique_ptr<ToolProcess> tool_;
  bool held_ = false;
};

struct Keepalive {
  bool on = false;
  int idleSeconds = 0;
};

// The keepalive settings of the tool's socket to the proxy, read from a duplicate of the
// tool's own descriptor (the tool is this process's child, so it may be taken).
std::optional<Keepalive> keepaliveOf(pid_t tool, int proxyPort) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, tool, 0));
  if (pidfd < 0) return std::nullopt;
  std::optional<Keepalive> found;
  const std::string dir = "/proc/" + std::to_string(tool) + "/fd";
  for (auto& entry : std::filesystem::directory_iterator(dir)) {
    int target = std::stoi(entry.path().filename().string());
    int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (fd < 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == proxyPort) {
      Keepalive k;
      int value = 0;
      socklen_t size = sizeof value;
      getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &size);
      k.on = value != 0;
      getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idleSeconds, &size);
      found = k;
    }
    close(fd);
  }
  close(pidfd);
  return found;
}

std::string serverOrSkip(const ScratchDatabase& db, int& port) {
  std::string host;
  if (!serverAddress(db, host, port)) return "";
  return host;
}

TEST(SessionIdentity, PostgresLockHolderIsFoundByNameAndAdvisoryLock) {
  ScratchDatabase db(Dialect::postgres);
  int port = 0;
  std::string host = serverOrSkip(db, port);
  if (host.empty()) GTEST_SKIP() << "the test server is not reached over TCP";
  const size_t locked = lockedAfter(forceStatements(db, host, port), "SELECT pg_advisory_lock($1)", 1);

  HeldRun run(db, host, port, locked);
  ASSERT_TRUE(run.held());
  auto holders = db.query(
      "SELECT a.pid::text, a.application_name, l.objid::text, l.classid::text "
      "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.locktype = 'advisory' AND l.granted AND l.database = "
      "(SELECT oid FROM pg_database WHERE datname = current_database())");
  // The key from the connection string's path and the key from the database's own name.
  ASSERT_EQ(holders.size(), 2u);
  std::set<std::string> keys;
  for (const auto& holder : holders) {
    EXPECT_EQ(*holder[0], *holders[0][0]);
    EXPECT_EQ(*holder[1], "kovrin-migrate");
    EXPECT_EQ(*holder[3], "0");
    keys.insert(*holder[2]);
  }
  EXPECT_EQ(keys, (std::set<std::string>{expectedLockKey(db), expectedDatabaseLockKey(db)}));
  auto named = db.query(
      "SELECT pid::text FROM pg_stat_activity WHERE application_name = 'kovrin-migrate' "
      "AND datname = current_database()");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(*named[0][0], *holders[0][0]);
  // A dead holder's connection is found out within minutes, not after the system's two hours.
  auto keepalive = keepaliveOf(run.pid(), run.proxy().port());
  ASSERT_TRUE(keepalive.has_value()) << "the tool's socket was not found";
  EXPECT_TRUE(keepalive->on);
  EXPECT_LE(keepalive->idleSeconds, 300);
  EXPECT_EQ(run.finish().status, 0);
}

TEST(SessionIdentity, PostgresNameAndKeepalivesFromTheConnectionStringWin) {
  ScratchDatabase db(Dialect::postgres);
  int port = 0;
  std::string host = serverOrSkip(db, port);
  if (host.empty()) GTEST_SKIP() << "the test server is not reached over TCP";
  const std::string query = "application_name=nightly-deploy&keepalives=0";
  const size_t locked = lockedAfter(forceStatements(db, host, port, query), "SELECT pg_advisory_lock($1)", 1);

  HeldRun run(db, host, port, locked, query);
  ASSERT_TRUE(run.held());
  auto names = db.query(
      "SELECT application_name FROM pg_stat_activity WHERE datname = current_database() "
      "AND pid <> pg_backend_pid()");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(*names[0][0], "nightly-deploy");
  auto keepalive = keepaliveOf(run.pid(), run.proxy().port());
  ASSERT_TRUE(keepalive.has_value()) << "the tool's socket was not found";
  EXPECT_FALSE(keepalive->on);
  EXPECT_EQ(run.finish().status, 0);
}

TEST(SessionIdentity, MysqlLockHolderIsFoundByLockNameAndConnectAttribute) {
  ScratchDatabase db(Dialect::mysql);
  int port = 0;
  std::string host = serverOrSkip(db, port);
  if (host.empty()) GTEST_SKIP() << "the test server is not reached over TCP";
  // Prepare, execute: the lock is held once the execute has run.
  const size_t locked = lockedAfter(forceStatements(db, host, port), "SELECT GET_LOCK(?, 10)", 2);

  HeldRun run(db, host, port, locked);
  ASSERT_TRUE(run.held());
  // The attribute travels in the handshake, as a length-prefixed name and value.
  EXPECT_NE(run.proxy().preamble().find("\x0cprogram_name\x0ekovrin-migrate"), std::string::npos);

  auto holder = db.scalar(
      "SELECT IS_USED_LOCK(CAST(CRC32(CONCAT(DATABASE(), ':', 'schema_migrations')) * "
      "1486364155 % 4294967296 AS CHAR))");
  ASSERT_TRUE(holder.has_value()) << "no connection holds the run's lock";
  auto where = db.scalar("SELECT DB FROM information_schema.PROCESSLIST WHERE ID = " + *holder);
  EXPECT_EQ(where, db.name());
  EXPECT_EQ(db.scalar("SELECT IS_USED_LOCK('" + expectedLockKey(db) + "')"), holder);

  if (db.scalar("SELECT @@performance_schema") == "1") {
    auto attributed = db.query(
        "SELECT PROCESSLIST_ID FROM performance_schema.session_connect_attrs "
        "WHERE ATTR_NAME = 'program_name' AND ATTR_VALUE = 'kovrin-migrate'");
    bool found = false;
    for (auto& r : attributed) found = found || r[0] == holder;
    EXPECT_TRUE(found) << "performance_schema does not name the holder";
  }
  EXPECT_EQ(run.finish().status, 0);
}

}  // namespace
}  // namespace kovrin::testing
