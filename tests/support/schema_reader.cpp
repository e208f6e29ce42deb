#include "support/schema_reader.h"

namespace kovrin::testing {

namespace {

std::string text(const std::optional<std::string>& v) { return v.value_or(""); }

// Table names here come from the tests' own constants.
std::string literal(const std::string& s) { return "'" + s + "'"; }

std::string tableFilter(const std::string& column, const std::optional<std::string>& table) {
  return table ? " AND " + column + " = " + literal(*table) : "";
}

}  // namespace

std::vector<TableInfo> readTables(const ScratchDatabase& db) {
  std::vector<TableInfo> tables;
  if (db.dialect() == Dialect::postgres) {
    for (auto& r : db.query("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                            "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') ORDER BY 1"))
      tables.push_back({text(r[0]), "", "", "", ""});
    return tables;
  }
  for (auto& r :
       db.query("SET NAMES utf8mb4; SELECT TABLE_NAME, ENGINE, TABLE_COLLATION, TABLE_COMMENT, CREATE_OPTIONS "
                "FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE' "
                "ORDER BY BINARY TABLE_NAME"))
    tables.push_back({text(r[0]), text(r[1]), text(r[2]), text(r[3]), text(r[4])});
  return tables;
}

std::vector<ColumnInfo> readColumns(const ScratchDatabase& db, const std::optional<std::string>& table) {
  std::vector<ColumnInfo> columns;
  if (db.dialect() == Dialect::postgres) {
    for (auto& r : db.query("SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                            "a.attidentity, pg_get_expr(d.adbin, d.adrelid) "
                            "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                            "JOIN pg_namespace n ON n.oid = c.relnamespace "
                            "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                            "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND a.attnum > 0 "
                            "AND NOT a.attisdropped" +
                            tableFilter("c.relname", table) + " ORDER BY c.relname, a.attnum")) {
      ColumnInfo c;
      c.table = text(r[0]);
      c.name = text(r[1]);
      c.type = text(r[2]);
      c.nullable = text(r[3]) != "t";
      c.identity = text(r[4]);
      c.defaultValue = r[5];
      columns.push_back(std::move(c));
    }
    return columns;
  }
  for (auto& r : db.query("SET NAMES utf8mb4; SELECT c.TABLE_NAME, c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE, "
                          "c.COLUMN_DEFAULT, c.COLLATION_NAME, c.COLUMN_COMMENT, c.EXTRA "
                          "FROM information_schema.COLUMNS c JOIN information_schema.TABLES t "
                          "ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND t.TABLE_NAME = c.TABLE_NAME "
                          "WHERE c.TABLE_SCHEMA = DATABASE() AND t.TABLE_TYPE = 'BASE TABLE'" +
                          tableFilter("c.TABLE_NAME", table) + " ORDER BY BINARY c.TABLE_NAME, c.ORDINAL_POSITION")) {
    ColumnInfo c;
    c.table = text(r[0]);
    c.name = text(r[1]);
    c.type = text(r[2]);
    c.nullable = text(r[3]) == "YES";
    c.defaultValue = r[4];
    c.collation = r[5];
    c.comment = text(r[6]);
    c.extra = text(r[7]);
    columns.push_back(std::move(c));
  }
  return columns;
}

std::vector<IndexInfo> readIndexes(const ScratchDatabase& db, const std::optional<std::string>& table) {
  std::vector<IndexInfo> indexes;
  if (db.dialect() == Dialect::postgres) {
    for (auto& r : db.query("SELECT t.relname, i.relname, x.indisprimary, x.indisunique, "
                            "EXISTS (SELECT 1 FROM pg_constraint con WHERE con.conindid = x.indexrelid "
                            "        AND con.conrelid = x.indrelid AND con.contype = 'u'), "
                            "am.amname, pg_get_indexdef(x.indexrelid), "
                            "(SELECT string_agg(a.attname, ',' ORDER BY k.ord) "
                            " FROM unnest(x.indkey::int2[]) WITH ORDINALITY k(attnum, ord) "
                            " JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum) "
                            "FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                            "JOIN pg_class t ON t.oid = x.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
                            "JOIN pg_am am ON am.oid = i.relam "
                            "WHERE n.nspname = current_schema() AND t.relkind IN ('r', 'p')" +
                            tableFilter("t.relname", table) + " ORDER BY 1, 2")) {
      IndexInfo ix;
      ix.table = text(r[0]);
      ix.name = text(r[1]);
      ix.primary = text(r[2]) == "t";
      ix.unique = text(r[3]) == "t";
      ix.uniqueConstraint = text(r[4]) == "t";
      ix.method = text(r[5]);
      ix.definition = text(r[6]);
      const std::string names = text(r[7]);
      for (std::size_t start = 0; !names.empty() && start <= names.size();) {
        auto comma = names.find(',', start);
        if (comma == std::string::npos) comma = names.size();
        ix.columns.push_back({names.substr(start, comma - start), std::nullopt});
        start = comma + 1;
      }
      indexes.push_back(std::move(ix));
    }
    return indexes;
  }
  for (auto& r :
       db.query("SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME, SUB_PART "
                "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE()" +
                tableFilter("TABLE_NAME", table) + " ORDER BY BINARY TABLE_NAME, BINARY INDEX_NAME, SEQ_IN_INDEX")) {
    if (indexes.empty() || indexes.back().table != text(r[0]) || indexes.back().name != text(r[1])) {
      IndexInfo ix;
      ix.table = text(r[0]);
      ix.name = text(r[1]);
      ix.primary = ix.name == "PRIMARY";
      ix.unique = text(r[2]) == "0";
      ix.method = "";
      indexes.push_back(std::move(ix));
    }
    indexes.back().columns.push_back({text(r[3]), r[4]});
  }
  return indexes;
}

std::vector<ForeignKeyInfo> readForeignKeys(const ScratchDatabase& db) {
  const std::string sql = db.dialect() == Dialect::postgres
                              ? "SELECT conrelid::regclass::text, conname FROM pg_constraint "
                                "WHERE contype = 'f' AND connamespace = current_schema()::regnamespace"
                              : "SELECT TABLE_NAME, CONSTRAINT_NAME FROM information_schema.TABLE_CONSTRAINTS "
                                "WHERE TABLE_SCHEMA = DATABASE() AND CONSTRAINT_TYPE = 'FOREIGN KEY'";
  std::vector<ForeignKeyInfo> keys;
  for (auto& r : db.query(sql)) keys.push_back({text(r[0]), text(r[1])});
  return keys;
}

}  // namespace kovrin::testing
