/*
 * Lists the tables, turns the foreign key checks off, drops one table per statement and turns the
 * checks back on. The first failure or a requested stop ends the loop and becomes the result.
 * Tables dropped by then stay dropped.
 */
#include "engine/mysql/my_drop.h"

#include "engine/failure_kinds.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/shared/identifier.h"

namespace kovrin::mysql {

Error dropAllTables(Connection& conn, const std::string& kept) {
  Reply listed = conn.query(sql::listTables, {});
  if (!listed.ok()) return statementError(conn, sql::listTables, "", listed);
  std::vector<std::string> names;
  for (const auto& row : listed.rows)
    if (!row.empty() && row[0] && !row[0]->empty() && *row[0] != kept) names.push_back(*row[0]);
  if (names.empty()) return {};
  // With the checks on, a table that others reference could not be dropped before them.
  if (Reply off = conn.run(sql::foreignKeysOff); !off.ok()) return statementError(conn, sql::foreignKeysOff, "", off);
  Error result;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string drop = sql::dropTable(quoteMysqlIdentifier(names[i]));
    // No table is dropped once the stop was asked for.
    if (conn.stop().requested()) {
      // Each earlier round succeeded, so i is the number dropped: 2 of 5 when the third is next.
      result = Error::ofKind("stopped by " + conn.stop().signalName() + " before " + drop + ": " + std::to_string(i) +
                                 " of " + std::to_string(names.size()) + " tables dropped",
                             Stopped);
      break;
    }
    if (Reply dropped = conn.run(drop); !dropped.ok()) {
      result = statementError(conn, drop, "", dropped,
                              dropped.interruption.closed ? "the tables before it are dropped" : "");
      break;
    }
  }
  // Reached after a break too, since the setting outlives the loop on this connection.
  conn.run(sql::foreignKeysOn);  // its own failure is ignored
  return result;
}

}  // namespace kovrin::mysql
