// The live schema of a scratch database as plain data, read from the server's catalog in
// one place, one query per catalog over one connection; the tests' comparable forms (shapes,
// catalog lines, the schema snapshot) are built from these.
//
// readSchema() reads the whole database: in PostgreSQL every schema but the system ones, in
// MySQL the database itself. The narrower readers below read the database's own schema only
// (current_schema() in PostgreSQL) and base tables only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

// A relation: a base table, and in readSchema() also views, sequences and the like.
struct TableInfo {
  std::string schema;  // PostgreSQL namespace; empty in MySQL
  std::string name;
  std::string kind;                           // PostgreSQL relkind ("r", "p", "v", "m", "f"), MySQL TABLE_TYPE
  std::string engine;                         // MySQL
  std::string collation;                      // MySQL
  std::string comment;                        // MySQL
  std::string createOptions;                  // MySQL
  std::optional<std::string> viewDefinition;  // views
};

struct ColumnInfo {
  std::string schema;
  std::string table;
  std::string name;
  std::string type;  // format_type() in PostgreSQL, COLUMN_TYPE in MySQL
  bool nullable = true;
  std::optional<std::string> defaultValue;  // as the server spells it
  std::string identity;                     // PostgreSQL attidentity: "", "a" or "d"
  std::string generated;                    // PostgreSQL attgenerated: "" or "s"
  std::string extra;                        // MySQL EXTRA (auto_increment, ...)
  std::optional<std::string> charset;       // MySQL column character set
  std::optional<std::string> collation;     // non-default collation in PostgreSQL, any in MySQL
  std::optional<std::string> comment;       // column comment (MySQL: "" when none)
};

struct IndexColumn {
  std::string name;
  std::optional<std::string> prefixLength;  // MySQL SUB_PART
  bool descending = false;                  // MySQL COLLATION 'D'
};

struct IndexInfo {
  std::string schema;
  std::string table;
  std::string name;
  bool primary = false;
  bool unique = false;
  bool uniqueConstraint = false;  // PostgreSQL: backs a UNIQUE table constraint
  std::string method;             // PostgreSQL access method, MySQL INDEX_TYPE
  std::string definition;         // PostgreSQL pg_get_indexdef(): columns in order, ASC/DESC, operator classes
  std::vector<IndexColumn> columns;
};

// A table constraint: primary key, unique, foreign key, check.
struct ConstraintInfo {
  std::string schema;
  std::string table;
  std::string name;
  std::string kind;                       // PostgreSQL contype, MySQL CONSTRAINT_TYPE
  std::optional<std::string> definition;  // pg_get_constraintdef(), MySQL CHECK_CLAUSE
};

struct SequenceInfo {
  std::string schema;
  std::string name;
  std::string type;
  std::string start, increment, minimum, maximum;
  bool cycles = false;
};

// The whole database as readSchema() reads it, each list sorted by schema and name.
struct LiveSchema {
  std::vector<std::string> schemas;               // PostgreSQL
  std::vector<std::string> extensions;            // PostgreSQL: "name schema"
  std::vector<std::string> collations;            // PostgreSQL collations made in the database
  std::optional<std::string> charset, collation;  // MySQL database defaults
  std::vector<TableInfo> tables;
  std::vector<ColumnInfo> columns;  // in table order
  std::vector<IndexInfo> indexes;
  std::vector<ConstraintInfo> constraints;
  std::vector<SequenceInfo> sequences;  // PostgreSQL
};

LiveSchema readSchema(const ScratchDatabase& db);
// The same over a connection of the caller's.
LiveSchema readSchema(const ScratchDatabase& db, HeldConnection& connection);

// The live schema as canonical text; two equal snapshots mean equal schemas.
std::string schemaText(const LiveSchema& schema);

// Base tables of the database's own schema, sorted by table; columns in table order,
// indexes by name.
std::vector<TableInfo> readTables(const ScratchDatabase& db);
// Columns of every base table, or of the named table only.
std::vector<ColumnInfo> readColumns(const ScratchDatabase& db, const std::optional<std::string>& table = {});
std::vector<IndexInfo> readIndexes(const ScratchDatabase& db, const std::optional<std::string>& table = {});
// Foreign keys of the base tables.
std::vector<ConstraintInfo> readForeignKeys(const ScratchDatabase& db);

}  // namespace kovrin::testing
