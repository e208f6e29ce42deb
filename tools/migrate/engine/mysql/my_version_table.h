// The version table on MySQL: looked for and created, read, and written as batches of version
// marks; each of these also gives the statements it sends, for a plan. A statement that waits behind another session's
// lock on the table has that session named after a few seconds, and the stop cancels it like any other statement.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/driver.h"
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
  // Each mark its own serializable transaction, all of them in one flight.
  Error write(const std::vector<VersionMark>& marks);

  // What exists(), create(), read() and write() send.
  DriverStatement existsStatement() const { return {sql::versionTableCandidates, {database_, table_}}; }
  DriverStatement createStatement() const { return {sql::createVersionTable(quoted_), {}}; }
  DriverStatement readStatement() const { return {sql::readVersion(quoted_), {}}; }
  DriverStatement writeStatement(const std::vector<VersionMark>& marks) const;

 private:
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
