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

namespace kovrin::testing {

const char* dialectName(Dialect d) { return d == Dialect::postgres ? "postgres" : "mysql"; }

namespace {

std::string requiredEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string("environment variable ") + name + " is not set");
  return v;
}

std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  std::ostringstream s;
  s << "kvt_" << ::getpid() << "_" << counter++ << "_" << std::hex
    << ((salt ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) & 0xffffff);
  return s.str();
}

// ---- PostgreSQL ----------------------------------------------------------

struct PgUrlParts {
  std::string head;   // "postgres://user@host:port"
  std::string query;  // without "?"
};

PgUrlParts splitPgUrl(const std::string& url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) throw std::runtime_error("KOVRIN_TEST_PG_URL is not a URL");
  auto pathStart = url.find_first_of("/?", schemeEnd + 3);
  PgUrlParts parts;
  parts.head = url.substr(0, pathStart);
  if (pathStart != std::string::npos) {
    auto q = url.find('?', pathStart);
    if (q != std::string::npos) parts.query = url.substr(q + 1);
  }
  return parts;
}

std::string joinQuery(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "&" + b;
}

std::string pgUrlFor(const std::string& database, const std::string& extra = "") {
  auto parts = splitPgUrl(requiredEnv("KOVRIN_TEST_PG_URL"));
  std::string url = parts.head + "/" + database;
  auto q = joinQuery(parts.query, extra);
  if (!q.empty()) url += "?" + q;
  return url;
}

using PgConn = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using PgRes = std::unique_ptr<PGresult, decltype(&PQclear)>;

PgConn pgConnect(const std::string& url) {
  PgConn c(PQconnectdb(url.c_str()), &PQfinish);
  if (!c || PQstatus(c.get()) != CONNECTION_OK)
    throw std::runtime_error("postgres connect: " + std::string(c ? PQerrorMessage(c.get()) : "out of memory"));
  PgRes r(PQexec(c.get(), "SET client_min_messages = warning"), &PQclear);
  return c;
}

PgRes pgRun(PGconn* c, const std::string& sql) {
  PgRes r(PQexec(c, sql.c_str()), &PQclear);
  auto st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY)
    throw std::runtime_error("postgres: " + std::string(PQerrorMessage(c)) + " in: " + sql);
  return r;
}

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

std::string pgQuoteIdent(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// ---- MySQL ---------------------------------------------------------------

struct MyDsn {
  std::string user, password, protocol = "tcp", address = "127.0.0.1:3306", database, params;
};

// The client's form: [user[:password]@][protocol[(address)]]/database[?params]
MyDsn parseAdminDsn(const std::string& dsn) {
  MyDsn d;
  std::string rest = dsn;
  if (rest.rfind("mysql://", 0) == 0) rest = rest.substr(8);
  auto at = rest.rfind('@', rest.find('/') == std::string::npos ? std::string::npos : rest.rfind('/'));
  if (at != std::string::npos) {
    auto cred = rest.substr(0, at);
    auto colon = cred.find(':');
    d.user = cred.substr(0, colon);
    if (colon != std::string::npos) d.password = cred.substr(colon + 1);
    rest = rest.substr(at + 1);
  }
  auto slash = rest.rfind('/');
  if (slash == std::string::npos) throw std::runtime_error("KOVRIN_TEST_MYSQL_DSN has no '/'");
  auto addr = rest.substr(0, slash);
  auto tail = rest.substr(slash + 1);
  auto open = addr.find('(');
  if (open != std::string::npos && addr.back() == ')') {
    d.protocol = addr.substr(0, open);
    d.address = addr.substr(open + 1, addr.size() - open - 2);
  } else if (!addr.empty()) {
    d.protocol = addr;
  }
  auto q = tail.find('?');
  d.database = tail.substr(0, q);
  if (q != std::string::npos) d.params = tail.substr(q + 1);
  return d;
}

using MyConn = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

MyConn myConnect(const std::string& admin, const std::string& database) {
  auto d = parseAdminDsn(admin);
  MyConn c(mysql_init(nullptr), &mysql_close);
  if (!c) throw std::runtime_error("mysql_init failed");
  unsigned timeout = 30;
  mysql_options(c.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  my_bool noTls = 0;
  mysql_options(c.get(), MYSQL_OPT_SSL_ENFORCE, &noTls);
  std::string host, socket;
  unsigned port = 0;
  if (d.protocol == "unix") {
    socket = d.address;
    host = "localhost";
  } else {
    auto colon = d.address.rfind(':');
    host = d.address.substr(0, colon);
    port = colon == std::string::npos ? 3306 : static_cast<unsigned>(std::stoul(d.address.substr(colon + 1)));
  }
  if (!mysql_real_connect(c.get(), host.c_str(), d.user.c_str(), d.password.empty() ? nullptr : d.password.c_str(),
                          database.empty() ? nullptr : database.c_str(), port,
                          socket.empty() ? nullptr : socket.c_str(), CLIENT_MULTI_STATEMENTS))
    throw std::runtime_error("mysql connect: " + std::string(mysql_error(c.get())));
  return c;
}

// Runs a text of any number of statements; returns the rows of the first result set.
std::vector<Row> myRun(MYSQL* c, const std::string& sql) {
  if (mysql_real_query(c, sql.data(), sql.size()) != 0)
    throw std::runtime_error("mysql: " + std::string(mysql_error(c)) + " in: " + sql);
  std::vector<Row> rows;
  bool first = true;
  for (;;) {
    MYSQL_RES* res = mysql_store_result(c);
    if (res) {
      unsigned n = mysql_num_fields(res);
      while (MYSQL_ROW r = mysql_fetch_row(res)) {
        if (!first) continue;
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
      first = false;
    } else if (mysql_field_count(c) != 0) {
      throw std::runtime_error("mysql: " + std::string(mysql_error(c)) + " in: " + sql);
    }
    int next = mysql_next_result(c);
    if (next > 0) throw std::runtime_error("mysql: " + std::string(mysql_error(c)) + " in: " + sql);
    if (next < 0) break;
  }
  return rows;
}


}  // namespace

// ---- ScratchDatabase -----------------------------------------------------

ScratchDatabase::ScratchDatabase(Dialect dialect, std::string mysqlServer)
    : dialect_(dialect),
      name_(uniqueName()),
      mysqlServer_(dialect == Dialect::mysql && mysqlServer.empty() ? requiredEnv("KOVRIN_TEST_MYSQL_DSN")
                                                                    : std::move(mysqlServer)) {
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
  auto raw = mysqlServer_;
  if (raw.rfind("mysql://", 0) == 0) raw = raw.substr(8);
  auto d = parseAdminDsn(raw);
  auto slash = raw.rfind('/');
  std::string head = raw.substr(0, slash);  // credentials and address, verbatim
  std::string s = "mysql://" + head + "/" + name_;
  auto q = joinQuery(d.params, query);
  if (!q.empty()) s += "?" + q;
  return s;
}

ToolRun ScratchDatabase::migrate(const std::vector<std::string>& command, const std::string& query,
                                 int timeoutSeconds) const {
  std::vector<std::string> args = {std::string("-driver=") + dialectName(dialect_), "-dsn=" + dsn(query)};
  args.insert(args.end(), command.begin(), command.end());
  return runTool(args, timeoutSeconds);
}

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
    return pgRows(pgRun(c.get(), sql).get());
  }
  auto c = myConnect(mysqlServer_, name_);
  return myRun(c.get(), sql);
}

std::optional<std::string> ScratchDatabase::scalar(const std::string& sql) const {
  auto rows = query(sql);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::string ScratchDatabase::schemaSnapshot() const { return schemaText(readSchema(*this)); }

// ---- HeldConnection ------------------------------------------------------

struct HeldConnection::Handle {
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

HeldConnection::~HeldConnection() = default;

std::vector<Row> HeldConnection::query(const std::string& sql) {
  if (handle_->pg) return pgRows(pgRun(handle_->pg.get(), sql).get());
  return myRun(handle_->my.get(), sql);
}

}  // namespace kovrin::testing
