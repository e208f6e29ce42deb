// The live schema of a scratch database as plain data, read from the server's catalog in
// one place; the tests' comparable forms (shapes, catalog lines) are built from these.
// Only the database's own schema is read (current_schema() in PostgreSQL, the database
// itself in MySQL).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

// A base table, with the MySQL table options (empty in PostgreSQL).
struct TableInfo {
  std::string name;
  std::string engine;
  std::string collation;
  std::string comment;
  std::string createOptions;
};

struct ColumnInfo {
  std::string table;
  std::string name;
  std::string type;  // format_type() in PostgreSQL, COLUMN_TYPE in MySQL
  bool nullable = true;
  std::optional<std::string> defaultValue;  // as the server spells it
  std::string identity;                     // PostgreSQL attidentity: "", "a" or "d"
  std::string extra;                        // MySQL EXTRA (auto_increment, ...)
  std::optional<std::string> collation;     // MySQL column collation
  std::string comment;                      // MySQL column comment
};

struct IndexColumn {
  std::string name;
  std::optional<std::string> prefixLength;  // MySQL SUB_PART
};

struct IndexInfo {
  std::string table;
  std::string name;
  bool primary = false;
  bool unique = false;
  bool uniqueConstraint = false;  // PostgreSQL: backs a UNIQUE table constraint
  std::string method;             // PostgreSQL access method
  std::string definition;         // PostgreSQL pg_get_indexdef()
  std::vector<IndexColumn> columns;
};

struct ForeignKeyInfo {
  std::string table;
  std::string name;
};

// All of these are sorted by table; columns in table order, indexes by name.
std::vector<TableInfo> readTables(const ScratchDatabase& db);
// Columns of every base table, or of the named table only.
std::vector<ColumnInfo> readColumns(const ScratchDatabase& db, const std::optional<std::string>& table = {});
std::vector<IndexInfo> readIndexes(const ScratchDatabase& db, const std::optional<std::string>& table = {});
std::vector<ForeignKeyInfo> readForeignKeys(const ScratchDatabase& db);

}  // namespace kovrin::testing
