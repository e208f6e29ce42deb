// The version table on MySQL: looked for and created, read, and written as batches of version
// marks; each of these also gives the statements it sends, for a plan. A statement that waits behind another session's
// lock on the table has that session named after a few seconds, and the stop cancels it like any other statement.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/locker.h"
#include "engine/mysql/my_cluster.h"
#include "engine/mysql/my_connection.h"
#include "engine/mysql/my_queries.h"
#include "engine/observer.h"

namespace kovrin::mysql {

class VersionTable {
 public:
  VersionTable(Connection& conn, std::string database, std::string table, const Cluster& cluster, Observer& observer);

  const std::string& name() const { return table_; }
  // Whether the table exists: a table of exactly its name in the database.
  Result<bool> exists();
  // Creates it; opening calls this under the lock (prepareVersionTable, engine/driver.h).
  Error create();
  Result<VersionState> read();
  // Each mark its own serializable transaction, all of them in one flight; with `proof` (a lock
  // strategy whose lock is proved inside each version write) each mark in two flights with
  // the proof between them.
  Error write(const std::vector<VersionMark>& marks, Locker* proof = nullptr);

  // What exists(), create(), read() and write() send.
  DriverStatement existsStatement() const { return {sql::versionTableCandidates, {database_, table_}}; }
  DriverStatement createStatement() const { return {sql::createVersionTable(quoted_), {}}; }
  DriverStatement readStatement() const { return {sql::readVersion(quoted_), {}}; }
  // What write() sends, with the proof's statements where `proof` is given.
  std::vector<DriverStatement> writeStatements(const std::vector<VersionMark>& marks, const Locker* proof) const;

 private:
  enum class Role { start, change, commit };
  // Statements of one flight, what each does, and the mark it belongs to.
  struct Flight {
    std::vector<std::string> batch;
    std::vector<Role> roles;
    std::vector<size_t> markOf;
  };
  void addStart(Flight& flight, size_t mark) const;
  void addChange(Flight& flight, const VersionMark& mark, size_t index) const;
  Error send(const Flight& flight, const std::vector<VersionMark>& marks);

  // Waits that name the session whose lock on the table holds them up.
  WaitPlan namingTheHolder();

  Connection& conn_;
  const std::string database_;
  const std::string table_;
  const std::string quoted_;
  const Cluster& cluster_;
  Observer& observer_;
  std::optional<VersionState> known_;  // the row as this run last read or wrote it
};

// "version 2121, dirty", "version 5, clean", "no version".
std::string describeRow(const VersionState& state);

}  // namespace kovrin::mysql
