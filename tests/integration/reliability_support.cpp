/*
 * Starts the migration tool as a child process, opens raw libpq or MySQL client connections beside
 * it, and asks the database server which sessions wait, which are connected and what the tables
 * hold. A test typically takes a lock through a HeldConnection, starts a ToolProcess that runs
 * into it, polls blockedSession() until the wait shows, then kills a side or lets it go on and
 * collects the run with wait(). The process object moves one way, from running to reaped, and its
 * signals and waits depend on that flag. The state readers turn both dialects' answers into the
 * same text, so one expectation can serve both.
 */
#include "integration/reliability_support.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#ifndef KOVRIN_MIGRATE_DEFAULT_BIN
#define KOVRIN_MIGRATE_DEFAULT_BIN "kovrin-migrate"
#endif

namespace reliability {

namespace {

std::string toolBinary() {
  const char* env = std::getenv("KOVRIN_MIGRATE_BIN");
  // A variable that is set but empty counts as unset, so the built-in default is used.
  return env && *env ? env : KOVRIN_MIGRATE_DEFAULT_BIN;
}

std::string scratchFile(const char* what) {
  std::string path = std::string("/tmp/kovrin-reliability-") + what + ".XXXXXX";
  // mkstemp writes the unique name over the six X characters in place, so it needs the string's
  // own buffer. It also creates the file, which lets the child open it later without O_CREAT.
  int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // An empty file makes this insertion set failbit on the stream, but str() still gives an empty
  // string.
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> dbArgs(const ScratchDatabase& db, const std::vector<std::string>& command,
                                const std::string& query) {
  // The options come before the command words: {"down", "1"} becomes -driver=..., -dsn=..., down,
  // 1.
  std::vector<std::string> args = {std::string("-driver=") + kovrin::testing::dialectName(db.dialect()),
                                   "-dsn=" + db.dsn(query)};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// The MySQL client form of ScratchDatabase::dsn(): user[:password]@tcp(host:port)/db or unix(path).
struct MyTarget {
  std::string user, password, host, socket, database;
  unsigned port = 3306;
};

MyTarget myTarget(const ScratchDatabase& db) {
  std::string s = db.dsn();
  if (s.rfind("mysql://", 0) == 0) s = s.substr(8);
  MyTarget t;
  auto slash = s.rfind('/');
  auto head = s.substr(0, slash);
  // Without a '?' the length wraps to a huge number, which substr cuts at the end of the string.
  t.database = s.substr(slash + 1, s.find('?', slash) - slash - 1);
  // The last @ separates credentials from address and the first colon ends the user name, so a
  // password may hold both characters.
  auto at = head.rfind('@');
  if (at != std::string::npos) {
    auto cred = head.substr(0, at);
    auto colon = cred.find(':');
    t.user = cred.substr(0, colon);
    if (colon != std::string::npos) t.password = cred.substr(colon + 1);
    head = head.substr(at + 1);
  }
  auto open = head.find('(');
  std::string protocol = head.substr(0, open);
  std::string address = open == std::string::npos ? "" : head.substr(open + 1, head.size() - open - 2);
  if (protocol == "unix") {
    t.socket = address;
    // The MySQL client uses the Unix socket for the host name localhost; another host name would
    // make it connect over TCP.
    t.host = "localhost";
  } else {
    auto colon = address.rfind(':');
    t.host = address.substr(0, colon);
    if (colon != std::string::npos) t.port = static_cast<unsigned>(std::stoul(address.substr(colon + 1)));
  }
  return t;
}

}  // namespace

// ---- ToolProcess ---------------------------------------------------------

ToolProcess::ToolProcess(const std::vector<std::string>& args) { start(args); }

ToolProcess::ToolProcess(const ScratchDatabase& db, const std::vector<std::string>& command, const std::string& query) {
  start(dbArgs(db, command, query));
}

void ToolProcess::start(const std::vector<std::string>& args) {
  // Both files exist before the fork, so parent and child know the same paths.
  outPath_ = scratchFile("out");
  errPath_ = scratchFile("err");
  const std::string bin = toolBinary();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    // The child leaves through _exit, since exit would run the handlers and flush the stdio
    // buffers it inherited from the test process.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached only when execv fails. Descriptor 2 is already the error file, so the reason appears
    // in ToolRun::err, along with status 127.
    dprintf(2, "exec %s: %s\n", bin.c_str(), strerror(errno));
    _exit(127);
  }
}

ToolProcess::~ToolProcess() {
  // The pid must be positive, because kill() with -1 would signal every process the user may
  // signal. The waitpid after it keeps the killed child from staying a zombie.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

bool ToolProcess::running() {
  if (reaped_) return false;
  // With WNOHANG this gives 0 while the child runs and its pid once it has ended. That one success
  // fills status_ and uses up the child, so reaped_ must stop later calls from waiting again.
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

void ToolProcess::kill(int signal) {
  // Once reaped, the pid may belong to an unrelated process, so no signal is sent.
  if (!reaped_) ::kill(pid_, signal);
}

ToolRun ToolProcess::wait(int timeoutSeconds) {
  // The condition is tested before the deadline, so even a timeout of 0 notices a process that has
  // already ended. Calling wait() again after that gives the same result.
  if (!eventually(timeoutSeconds, [&] { return !running(); })) {
    timedOut_ = true;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  ToolRun run;
  // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL gives 128 + 9 = 137.
  if (WIFEXITED(status_))
    run.status = WEXITSTATUS(status_);
  else if (WIFSIGNALED(status_))
    run.status = 128 + WTERMSIG(status_);
  run.out = readFile(outPath_);
  run.err = readFile(errPath_);
  return run;
}

// ---- HeldConnection ------------------------------------------------------

struct HeldConnection::Impl {
  PGconn* pg = nullptr;
  MYSQL* my = nullptr;
  // Also runs when the HeldConnection constructor throws, as impl_ is complete by then. libpq
  // wants PQfinish even for a connection that failed.
  ~Impl() {
    if (pg) PQfinish(pg);
    if (my) mysql_close(my);
  }
};

HeldConnection::HeldConnection(const ScratchDatabase& db) : impl_(std::make_unique<Impl>()) {
  if (db.dialect() == Dialect::postgres) {
    impl_->pg = PQconnectdb(db.dsn().c_str());
    if (PQstatus(impl_->pg) != CONNECTION_OK)
      throw std::runtime_error(std::string("postgres connect: ") + PQerrorMessage(impl_->pg));
    PGresult* r = PQexec(impl_->pg, "SELECT pg_backend_pid()");
    // The value belongs to the result, so it is copied into sessionId_ before PQclear frees it.
    sessionId_ = PQgetvalue(r, 0, 0);
    PQclear(r);
  } else {
    auto t = myTarget(db);
    impl_->my = mysql_init(nullptr);
    unsigned timeout = 30;
    // Takes effect only when set between mysql_init and mysql_real_connect.
    mysql_options(impl_->my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (!mysql_real_connect(impl_->my, t.host.c_str(), t.user.c_str(), t.password.empty() ? nullptr : t.password.c_str(),
                            t.database.c_str(), t.port, t.socket.empty() ? nullptr : t.socket.c_str(), 0))
      throw std::runtime_error(std::string("mysql connect: ") + mysql_error(impl_->my));
    sessionId_ = std::to_string(mysql_thread_id(impl_->my));
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
HeldConnection::~HeldConnection() = default;

void HeldConnection::exec(const std::string& sql) {
  if (impl_->pg) {
    PGresult* r = PQexec(impl_->pg, sql.c_str());
    auto st = PQresultStatus(r);
    std::string error = PQerrorMessage(impl_->pg);
    PQclear(r);
    // Statements without rows, such as BEGIN or LOCK TABLE, end in COMMAND_OK, and queries in
    // TUPLES_OK.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error("postgres: " + error + " in: " + sql);
    return;
  }
  if (mysql_real_query(impl_->my, sql.data(), sql.size()) != 0)
    throw std::runtime_error(std::string("mysql: ") + mysql_error(impl_->my) + " in: " + sql);
  // A result set has to be read and freed before the connection accepts its next statement.
  // Statements without one give null here.
  if (MYSQL_RES* res = mysql_store_result(impl_->my)) mysql_free_result(res);
}

// ---- the server's view ---------------------------------------------------

std::string blockedSession(const ScratchDatabase& db, Wait what) {
  // Looks once and does not wait, so a caller expecting a block has to poll. PostgreSQL reports
  // advisory locks as their own wait event; MySQL shows a GET_LOCK wait as 'User lock', and the
  // LIKE pattern covers metadata and table level locks.
  std::optional<std::string> id;
  if (db.dialect() == Dialect::postgres)
    id = db.scalar(std::string("SELECT pid::text FROM pg_stat_activity WHERE datname = current_database() "
                               "AND wait_event_type = 'Lock' AND wait_event ") +
                   (what == Wait::toolLock ? "= 'advisory'" : "<> 'advisory'") + " ORDER BY pid LIMIT 1");
  else
    id = db.scalar(std::string("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND STATE ") +
                   (what == Wait::toolLock ? "= 'User lock'" : "LIKE 'Waiting for table%lock'") + " ORDER BY ID LIMIT 1");
  return id.value_or("");
}

std::vector<std::string> otherSessions(const ScratchDatabase& db, const std::string& except) {
  // An exception of 812 adds " AND pid <> 812" in PostgreSQL. An empty one adds nothing, as a
  // comparison without a right side would be a syntax error.
  const std::string notExcepted = except.empty() ? "" : " AND " + std::string(db.dialect() == Dialect::postgres ? "pid" : "ID") +
                                                             " <> " + except;
  auto rows = db.dialect() == Dialect::postgres
                  ? db.query("SELECT pid::text FROM pg_stat_activity WHERE datname = current_database() "
                             "AND backend_type = 'client backend' AND pid <> pg_backend_pid()" + notExcepted)
                  : db.query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                             "AND ID <> CONNECTION_ID()" + notExcepted);
  std::vector<std::string> ids;
  for (auto& r : rows) ids.push_back(r[0].value_or(""));
  return ids;
}

// The session must not be empty, so check what blockedSession() returned first. The server ends
// the session asynchronously, and it may still be listed for a moment afterwards.
void killSession(const ScratchDatabase& db, const std::string& session) {
  if (db.dialect() == Dialect::postgres)
    db.exec("SELECT pg_terminate_backend(" + session + ")");
  else
    db.exec("KILL CONNECTION " + session);
}

// ---- state ---------------------------------------------------------------

std::string versionRow(const ScratchDatabase& db) {
  auto rows = db.query(db.dialect() == Dialect::postgres
                           ? "SELECT version::text, CASE WHEN dirty THEN 'true' ELSE 'false' END FROM schema_migrations"
                           : "SELECT version, IF(dirty, 'true', 'false') FROM `schema_migrations`");
  if (rows.empty()) return "none";
  std::string out;
  // More than one row would show as "2004/false,2005/true" rather than be hidden.
  for (auto& r : rows) out += (out.empty() ? "" : ",") + r[0].value_or("NULL") + "/" + r[1].value_or("NULL");
  return out;
}

std::string rowCounts(const ScratchDatabase& db) {
  const bool pg = db.dialect() == Dialect::postgres;
  auto tables = db.query(pg ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
                              "AND table_type = 'BASE TABLE' ORDER BY table_name"
                            : "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                              "AND TABLE_TYPE = 'BASE TABLE' ORDER BY BINARY TABLE_NAME");
  std::string out;
  for (auto& t : tables) {
    const std::string name = t[0].value_or("");
    // Quoting keeps mixed-case names and reserved words usable as table names.
    const std::string quoted = pg ? "\"" + name + "\"" : "`" + name + "`";
    out += name + "=" + db.scalar("SELECT COUNT(*) FROM " + quoted).value_or("?") + "\n";
  }
  return out;
}

std::string withoutLogPrefix(const std::string& err) {
  // The multiline flag lets ^ match at the start of each line, not just of the whole text. The
  // fraction of a second is optional, and the space after the time goes too.
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}(\.\d{6})? )", std::regex::multiline);
  return std::regex_replace(err, stamp, "");
}

std::string versionReport(long long version, bool dirty) {
  return "schema_migrations: version=" + std::to_string(version) + " dirty=" + (dirty ? "true" : "false") + "\n";
}

void stepDownTo(const ScratchDatabase& db, long long target) {
  for (int guard = 0; guard < 100; ++guard) {
    const std::string row = versionRow(db);
    // "2005/false" gives 2005. The text "none" makes stoll throw, so a version row must be present
    // on every pass.
    const long long current = std::stoll(row.substr(0, row.find('/')));
    // A target between two versions is accepted: the walk stops at the first version at or below
    // it.
    if (current <= target) return;
    auto run = db.migrate({"down"});
    if (run.status == 0) continue;
    const std::string after = versionRow(db);
    // The size check guarantees a version in front of "/true". Other failures, and all of them in
    // PostgreSQL, go on to the throw.
    if (db.dialect() == Dialect::mysql && after.size() > 5 && after.substr(after.size() - 5) == "/true" &&
        run.err.find("migration failed") != std::string::npos) {
      // An empty down file: nothing to undo, the step only could not be sent.
      auto forced = db.migrate({"force", after.substr(0, after.find('/'))});
      // Forcing the version already recorded, 2005 for "2005/true", clears the dirty mark so that
      // the next pass can step on.
      if (forced.status == 0) continue;
      // The exception below then carries the error output of the failed force instead of that of
      // the down step.
      run = forced;
    }
    throw std::runtime_error("stepping down from " + row + " failed: " + run.err);
  }
  throw std::runtime_error("stepping down did not reach the target");
}

std::unique_ptr<ScratchDatabase> migratedDatabase(Dialect dialect) {
  auto db = std::make_unique<ScratchDatabase>(dialect);
  auto run = db->migrate({"up"});
  if (run.status != 0) throw std::runtime_error("up failed: " + run.err);
  return db;
}

}  // namespace reliability
