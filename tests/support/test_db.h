// Helpers for tests that run kovrin-migrate against the scratch servers that the
// test command starts. The servers are named by the environment:
//   KOVRIN_TEST_PG_URL     admin URL, e.g. postgres://postgres@127.0.0.1:55432/postgres?sslmode=disable
//   KOVRIN_TEST_MYSQL_DSN  admin DSN in the MySQL client form, e.g. root@tcp(127.0.0.1:53306)/
//   KOVRIN_MIGRATE_BIN     the binary under test (defaults to the one this build made)
// Failures to reach a server or of a helper query throw std::runtime_error with the server's text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/tool_process.h"

namespace kovrin::testing {

enum class Dialect { postgres, mysql };
const char* dialectName(Dialect d);  // "postgres" or "mysql", the -driver word

using Row = std::vector<std::optional<std::string>>;  // nullopt is SQL NULL

// A fresh, uniquely named database on the dialect's test server, dropped again by the destructor.
class ScratchDatabase {
 public:
  // On MySQL, `mysqlServer` is the admin DSN of the server to use (a cluster node, say);
  // empty: KOVRIN_TEST_MYSQL_DSN.
  explicit ScratchDatabase(Dialect dialect, std::string mysqlServer = "");
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  Dialect dialect() const { return dialect_; }
  const std::string& name() const { return name_; }
  const std::string& mysqlServer() const { return mysqlServer_; }

  // The connection string for -dsn, scheme included; `query` is appended as extra
  // parameters (without the leading "?" or "&").
  std::string dsn(const std::string& query = "") const;

  // kovrin-migrate -driver=<dialect> -dsn=<dsn(query)> <command...>
  ToolRun migrate(const std::vector<std::string>& command, const std::string& query = "",
                  int timeoutSeconds = 180) const;

  // Runs SQL on a connection of its own to this database (several statements allowed in exec).
  void exec(const std::string& sql) const;
  std::vector<Row> query(const std::string& sql) const;
  std::optional<std::string> scalar(const std::string& sql) const;  // first column of first row

  // The live schema as canonical text (support/schema_reader.h): schemas, extensions and
  // collations, relations in name order with their columns, indexes, constraints and view
  // definitions, sequences, MySQL table options. Two equal snapshots mean equal schemas.
  std::string schemaSnapshot() const;

 private:
  Dialect dialect_;
  std::string name_;
  std::string mysqlServer_;
};

// A connection of its own to a scratch database, open for its whole lifetime: for
// holding locks or transactions while a run of the tool waits on them.
class HeldConnection {
 public:
  explicit HeldConnection(const ScratchDatabase& db);
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  std::vector<Row> query(const std::string& sql);  // several statements allowed; the first result's rows
  // The statements in one round trip; the rows of each one that returns rows, in order.
  std::vector<std::vector<Row>> queryEach(const std::vector<std::string>& statements);
  void exec(const std::string& sql) { query(sql); }
  // The server's name for this session: the PostgreSQL backend pid, the MySQL thread id.
  const std::string& sessionId() const { return sessionId_; }

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string sessionId_;
};

}  // namespace kovrin::testing
