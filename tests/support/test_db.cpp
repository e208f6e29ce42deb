// Scratch databases on the test servers, and a runner for the tool under test.
// Test code: plain client calls, failures thrown as std::runtime_error.
#include "support/test_db.h"

#include <libpq-fe.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/schema_reader.h"
#include "support/server_url.h"

namespace kovrin::testing {

const char* dialectName(Dialect d) { return d == Dialect::postgres ? "postgres" : "mysql"; }

namespace {

// The pid separates concurrent processes, the counter separates calls within one process, and the
// salted clock, cut to 24 bits, separates runs that get the same pid again. Process 4242 starts
// with kvt_4242_0_ and up to six hex digits. The name holds only lowercase letters, digits and
// underscores, so it needs no escaping between MySQL backticks.
std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  std::ostringstream s;
  s << "kvt_" << ::getpid() << "_" << counter++ << "_" << std::hex
    << ((salt ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) & 0xffffff);
  return s.str();
}

// ---- PostgreSQL ----------------------------------------------------------

std::string pgUrlFor(const std::string& database, const std::string& extra = "") {
  return pgTestServer().forDatabase(database, extra);
}

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgRes = std::unique_ptr<PGresult, decltype(&PQclear)>;

PgConn pgConnect(const std::string& url) {
  // libpq returns a connection object even when connecting fails, and the error text lives in it.
  // The owner is therefore made before the status check, so the throw below can read the message
  // and still release the object.
  PgConn c(PQconnectdb(url.c_str()), &PQfinish);
  if (!c || PQstatus(c.get()) != CONNECTION_OK)
    throw std::runtime_error("postgres connect: " + std::string(c ? PQerrorMessage(c.get()) : "out of memory"));
  // Keeps notices, such as the one for dropping something that does not exist, out of the test
  // output.
  PgRes r(PQexec(c.get(), "SET client_min_messages = warning"), &PQclear);
  return c;
}

// An empty text is accepted as success. The message is read from the connection, so it must be
// taken before another command runs on it.
PgRes pgRun(PGconn* c, const std::string& sql) {
  PgRes r(PQexec(c, sql.c_str()), &PQclear);
  auto st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY)
    throw std::runtime_error("postgres: " + std::string(PQerrorMessage(c)) + " in: " + sql);
  return r;
}

// Copies the values out, so the rows outlive the result, which stays the caller's to free. SQL
// NULL becomes nullopt and stays distinct from an empty string, which libpq would otherwise also
// return for NULL.
std::vector<Row> pgRows(PGresult* r) {
  std::vector<Row> rows;
  for (int i = 0; i < PQntuples(r); ++i) {
    Row row;
    for (int j = 0; j < PQnfields(r); ++j) {
      if (PQgetisnull(r, i, j))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Doubles embedded quotes, so a"b becomes "a""b".
std::string pgQuoteIdent(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// ---- MySQL ---------------------------------------------------------------

using MyConn = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

MyConn myConnect(const std::string& admin, const std::string& database) {
  const auto d = parseMysqlDsn(admin);
  MyConn c(mysql_init(nullptr), &mysql_close);
  if (!c) throw std::runtime_error("mysql_init failed");
  unsigned timeout = 30;
  mysql_options(c.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // Lets the client connect to a server that offers no TLS.
  my_bool noTls = 0;
  mysql_options(c.get(), MYSQL_OPT_SSL_ENFORCE, &noTls);
  // Exactly one route is used: a unix DSN passes its address as the socket path, while any other
  // protocol passes a null socket and connects by host and port.
  const std::string host = d.host(), socket = d.protocol == "unix" ? d.address : "";
  const unsigned port = d.port();
  // CLIENT_MULTI_STATEMENTS is what lets the runners below send several statements in one text;
  // without it the server rejects everything after the first. An empty database name connects with
  // none selected, as the admin statements need.
  if (!mysql_real_connect(c.get(), host.c_str(), d.user.c_str(), d.password.empty() ? nullptr : d.password.c_str(),
                          database.empty() ? nullptr : database.c_str(), port,
                          socket.empty() ? nullptr : socket.c_str(), CLIENT_MULTI_STATEMENTS))
    throw std::runtime_error("mysql connect: " + std::string(mysql_error(c.get())));
  return c;
}

// Runs a text of any number of statements; returns the rows of each result set in order.
std::vector<std::vector<Row>> myRunEach(MYSQL* c, const std::string& sql) {
  if (mysql_real_query(c, sql.data(), sql.size()) != 0)
    throw std::runtime_error("mysql: " + std::string(mysql_error(c)) + " in: " + sql);
  std::vector<std::vector<Row>> results;
  for (;;) {
    // A null result has two meanings: the statement returns no rows, or fetching its rows failed.
    // The field count below tells them apart, since it is nonzero only when columns were expected.
    MYSQL_RES* res = mysql_store_result(c);
    if (res) {
      auto& rows = results.emplace_back();
      unsigned n = mysql_num_fields(res);
      while (MYSQL_ROW r = mysql_fetch_row(res)) {
        // The lengths belong to the row just fetched, so they are read again for each row. They
        // keep values with embedded zero bytes whole.
        unsigned long* lens = mysql_fetch_lengths(res);
        Row row;
        for (unsigned j = 0; j < n; ++j) {
          if (r[j])
            row.emplace_back(std::string(r[j], lens[j]));
          else
            row.emplace_back(std::nullopt);
        }
        rows.push_back(std::move(row));
      }
      mysql_free_result(res);
    } else if (mysql_field_count(c) != 0) {
      throw std::runtime_error("mysql: " + std::string(mysql_error(c)) + " in: " + sql);
    }
    // Zero means another result follows, a negative value that there are none, a positive one that
    // a later statement failed. The first statement's error shows up at the query call, those of
    // later ones only here. The loop must run to the end, because the connection refuses new
    // queries while results are pending.
    int next = mysql_next_result(c);
    if (next > 0) throw std::runtime_error("mysql: " + std::string(mysql_error(c)) + " in: " + sql);
    if (next < 0) break;
  }
  return results;
}

// The rows of the first result set.
std::vector<Row> myRun(MYSQL* c, const std::string& sql) {
  // All results are read even though one is kept, so a failure in a later statement still throws.
  // A text without any result set gives no rows.
  auto results = myRunEach(c, sql);
  return results.empty() ? std::vector<Row>{} : std::move(results.front());
}

// PostgreSQL: a text of any number of statements in one round trip; the rows of each result.
std::vector<std::vector<Row>> pgRunEach(PGconn* c, const std::string& sql) {
  if (!PQsendQuery(c, sql.c_str())) throw std::runtime_error("postgres: " + std::string(PQerrorMessage(c)));
  std::vector<std::vector<Row>> results;
  std::string failure;
  // Reads until libpq returns null, even after a failure, because the connection accepts no new
  // command before that. The first error is kept and thrown after the loop, so a held connection
  // can still be used by a caller that catches it.
  while (PGresult* raw = PQgetResult(c)) {
    PgRes r(raw, &PQclear);
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_TUPLES_OK)
      results.push_back(pgRows(r.get()));
    else if (st != PGRES_COMMAND_OK && st != PGRES_EMPTY_QUERY && failure.empty())
      failure = PQresultErrorMessage(r.get());
  }
  if (!failure.empty()) throw std::runtime_error("postgres: " + failure + " in: " + sql);
  return results;
}

}  // namespace

// ---- ScratchDatabase -----------------------------------------------------

ScratchDatabase::ScratchDatabase(Dialect dialect, std::string mysqlServer)
    : dialect_(dialect),
      name_(uniqueName()),
      mysqlServer_(dialect == Dialect::mysql && mysqlServer.empty() ? requiredEnv("KOVRIN_TEST_MYSQL_DSN")
                                                                    : std::move(mysqlServer)) {
  // The database is created over a short-lived admin connection, which closes at the end of its
  // branch. If this throws, the destructor does not run, as the object was never completed.
  if (dialect_ == Dialect::postgres) {
    auto admin = pgConnect(requiredEnv("KOVRIN_TEST_PG_URL"));
    pgRun(admin.get(), "CREATE DATABASE " + pgQuoteIdent(name_));
  } else {
    auto admin = myConnect(mysqlServer_, "");
    // The Kovrin backend runs on utf8mb4 databases, whatever the server's own default.
    myRun(admin.get(), "CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
  }
}

ScratchDatabase::~ScratchDatabase() {
  try {
    if (dialect_ == Dialect::postgres) {
      auto admin = pgConnect(requiredEnv("KOVRIN_TEST_PG_URL"));
      // FORCE ends sessions still connected to the database, for instance from a killed tool run;
      // without it PostgreSQL refuses the drop.
      pgRun(admin.get(), "DROP DATABASE IF EXISTS " + pgQuoteIdent(name_) + " WITH (FORCE)");
    } else {
      auto admin = myConnect(mysqlServer_, "");
      myRun(admin.get(), "DROP DATABASE IF EXISTS `" + name_ + "`");
    }
  } catch (const std::exception&) {
    // A leftover scratch database is harmless; a throwing destructor is not.
  }
}

std::string ScratchDatabase::dsn(const std::string& query) const {
  if (dialect_ == Dialect::postgres) return pgUrlFor(name_, query);
  // Built from the stored admin DSN rather than the environment, so the tool reaches the same
  // server the database was created on.
  return parseMysqlDsn(mysqlServer_).forDatabase(name_, query);
}

ToolRun ScratchDatabase::migrate(const std::vector<std::string>& command, const std::string& query,
                                 int timeoutSeconds) const {
  std::vector<std::string> args = {std::string("-driver=") + dialectName(dialect_), "-dsn=" + dsn(query)};
  args.insert(args.end(), command.begin(), command.end());
  return runTool(args, timeoutSeconds);
}

// Each call opens and closes its own connection, so session settings, temporary tables and open
// transactions do not carry over to the next call. HeldConnection is for those.
void ScratchDatabase::exec(const std::string& sql) const {
  if (dialect_ == Dialect::postgres) {
    auto c = pgConnect(pgUrlFor(name_));
    pgRun(c.get(), sql);
  } else {
    auto c = myConnect(mysqlServer_, name_);
    myRun(c.get(), sql);
  }
}

std::vector<Row> ScratchDatabase::query(const std::string& sql) const {
  if (dialect_ == Dialect::postgres) {
    auto c = pgConnect(pgUrlFor(name_));
    // The temporary result lives until the end of this statement, long enough for pgRows to copy
    // from it.
    return pgRows(pgRun(c.get(), sql).get());
  }
  auto c = myConnect(mysqlServer_, name_);
  return myRun(c.get(), sql);
}

// Gives nullopt both for no row and for a NULL value, so callers cannot tell these apart.
std::optional<std::string> ScratchDatabase::scalar(const std::string& sql) const {
  auto rows = query(sql);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::string ScratchDatabase::schemaSnapshot() const { return schemaText(readSchema(*this)); }

// ---- HeldConnection ------------------------------------------------------

struct HeldConnection::Handle {
  // Just one of the two is filled, by dialect; the other stays null and its deleter is not called.
  // Which one is set later selects the client library.
  PgConn pg{nullptr, &PQfinish};
  MyConn my{nullptr, &mysql_close};
};

HeldConnection::HeldConnection(const ScratchDatabase& db) : handle_(std::make_unique<Handle>()) {
  if (db.dialect() == Dialect::postgres) {
    handle_->pg = pgConnect(pgUrlFor(db.name()));
    sessionId_ = std::to_string(PQbackendPID(handle_->pg.get()));
  } else {
    handle_->my = myConnect(db.mysqlServer(), db.name());
    sessionId_ = std::to_string(mysql_thread_id(handle_->my.get()));
  }
}

// Defaulted here because Handle is incomplete in the header, and unique_ptr needs the full type to
// delete it. Closing the connection makes the server roll back an open transaction and release its
// locks.
HeldConnection::~HeldConnection() = default;

std::vector<Row> HeldConnection::query(const std::string& sql) {
  if (handle_->pg) return pgRows(pgRun(handle_->pg.get(), sql).get());
  return myRun(handle_->my.get(), sql);
}

// Statements come without their semicolon. BEGIN and SELECT 1 go out as one text and give one
// entry, not two, because BEGIN returns no rows; indexes therefore count row-returning statements
// only.
std::vector<std::vector<Row>> HeldConnection::queryEach(const std::vector<std::string>& statements) {
  std::string text;
  for (const auto& s : statements) text += s + ";\n";
  if (handle_->pg) return pgRunEach(handle_->pg.get(), text);
  return myRunEach(handle_->my.get(), text);
}

}  // namespace kovrin::testing
