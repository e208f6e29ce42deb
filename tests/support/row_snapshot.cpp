/*
 * Turns the contents of a database into text that can be compared as a plain string. Both entry
 * points first obtain a list of columns, which decides the tables and fields to read, and hand it
 * to rowsOf for querying and formatting. rowSnapshot gets that list from a catalog read of base
 * tables, while databaseState filters it out of a full schema read, so the schema text and the
 * rows share one connection.
 */
#include "support/row_snapshot.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/schema_reader.h"

namespace kovrin::testing {

namespace {

// The rows of the tables `columns` belong to, read over `connection`.
std::string rowsOf(const ScratchDatabase& db, HeldConnection& connection, const std::vector<ColumnInfo>& columns,
                   Ids ids) {
  const bool pg = db.dialect() == Dialect::postgres;
  auto quote = [pg](const std::string& name) { return pg ? "\"" + name + "\"" : "`" + name + "`"; };
  std::vector<std::pair<std::string, std::string>> selects;  // table, column list
  for (auto& c : columns) {
    const std::string& table = c.table;
    if (table == "schema_migrations") continue;
    if (ids == Ids::leftOut && c.name == "id") continue;
    // A new SELECT starts whenever the table name changes, so the columns of a table must arrive
    // next to each other, as the schema readers order them. A table whose single column is a
    // left-out id gets no SELECT and does not appear.
    if (selects.empty() || selects.back().first != table) selects.push_back({table, ""});
    auto& list = selects.back().second;
    list += (list.empty() ? "" : ", ") + quote(c.name);
  }
  std::vector<std::string> queries;
  for (auto& [table, list] : selects) queries.push_back("SELECT " + list + " FROM " + quote(table));
  const auto results = queries.empty() ? std::vector<std::vector<Row>>{} : connection.queryEach(queries);
  // Results are matched to tables by position below, so the counts must agree.
  if (results.size() != selects.size()) throw std::runtime_error("row snapshot: a table returned no result");
  std::ostringstream out;
  for (std::size_t t = 0; t < selects.size(); ++t) {
    std::vector<std::string> lines;
    for (auto& r : results[t]) {
      std::string line;
      // Values are quoted and NULL is not, which keeps a null apart from the string 'NULL' and
      // from an empty string.
      for (auto& v : r) line += (v ? "'" + *v + "'" : std::string("NULL")) + " | ";
      lines.push_back(line);
    }
    // The queries have no ORDER BY, so the server may return rows in any order; sorting the
    // finished lines makes the text independent of it.
    std::sort(lines.begin(), lines.end());
    out << "table " << selects[t].first << " (" << lines.size() << " rows)\n";
    for (auto& l : lines) out << "  " << l << "\n";
  }
  return out.str();
}

}  // namespace

std::string rowSnapshot(const ScratchDatabase& db, Ids ids) {
  HeldConnection connection(db);
  return rowsOf(db, connection, readColumns(db), ids);
}

DatabaseState databaseState(const ScratchDatabase& db, Ids ids) {
  HeldConnection connection(db);
  const LiveSchema schema = readSchema(db, connection);
  // The rows of the base tables of the database's own schema, as rowSnapshot reads them.
  const bool pg = db.dialect() == Dialect::postgres;
  // The full read covers other schemas too, so the current one is needed to narrow it. MySQL
  // entries carry an empty schema name.
  const std::string own = pg ? connection.query("SELECT current_schema()").at(0).at(0).value_or("") : "";
  std::vector<ColumnInfo> columns;
  for (const auto& c : schema.columns) {
    const auto table = std::find_if(schema.tables.begin(), schema.tables.end(),
                                    [&](const TableInfo& t) { return t.schema == c.schema && t.name == c.table; });
    // On PostgreSQL 'r' is an ordinary and 'p' a partitioned table. Views have columns as well and
    // would otherwise have their rows dumped.
    const bool base =
        table != schema.tables.end() &&
        (pg ? (table->kind == "r" || table->kind == "p") && c.schema == own : table->kind == "BASE TABLE");
    if (base) columns.push_back(c);
  }
  return {schemaText(schema), rowsOf(db, connection, columns, ids)};
}

// Call this on both databases before taking their snapshots. Repeating it is harmless, since
// "fixed@" matches the pattern [a-z]+@ itself and is replaced by the same text.
void fixRandomValues(const ScratchDatabase& db) {
  if (db.dialect() == Dialect::postgres)
    db.exec(
        "UPDATE \"system\" SET \"value\" = 'fixed' WHERE \"key\" = 'NodeSecret';"
        "UPDATE \"subscribe_application\" SET \"subscribe_template\" = regexp_replace(\"subscribe_template\","
        " 'external-controller-access = [a-z]+@', 'external-controller-access = fixed@')");
  else
    db.exec(
        "UPDATE `system` SET `value` = 'fixed' WHERE `key` = 'NodeSecret';"
        "UPDATE `subscribe_application` SET `subscribe_template` = REGEXP_REPLACE(`subscribe_template`,"
        " 'external-controller-access = [a-z]+@', 'external-controller-access = fixed@')");
}

}  // namespace kovrin::testing
