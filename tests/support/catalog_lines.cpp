#include "support/catalog_lines.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace kovrin::testing {

namespace {

std::string value(const std::optional<std::string>& v) { return v.value_or(""); }

// Table names here come from the tests' own constants.
std::string literal(const std::string& s) { return "'" + s + "'"; }

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string normalType(Dialect d, const std::string& type) {
  if (d == Dialect::mysql) {
    if (type == "tinyint(1)") return type;
    return std::regex_replace(type, std::regex(R"(^(tinyint|smallint|mediumint|int|bigint)\(\d+\))"), "$1");
  }
  std::string t = std::regex_replace(type, std::regex(R"(^character varying)"), "varchar");
  if (t == "timestamp with time zone") return "timestamptz";
  return std::regex_replace(t, std::regex(R"( without time zone$)"), "");
}

std::string normalDefault(Dialect d, const std::optional<std::string>& def, bool nullable, bool identity) {
  if (identity) return "identity";
  std::string v = value(def);
  if (d == Dialect::postgres) {
    static const std::regex cast(R"(::[a-z ]+(\(\d+(,\d+)?\))?$)");
    while (std::regex_search(v, cast)) v = std::regex_replace(v, cast, "");
    if (v.rfind("CURRENT_TIMESTAMP", 0) == 0) v = upper(v);
  } else {
    if (v.rfind("current_timestamp", 0) == 0) v = upper(v);
  }
  static const std::regex quotedNumber(R"(^'(-?\d+(\.\d+)?)'$)");
  v = std::regex_replace(v, quotedNumber, "$1");
  if (v.empty()) return nullable ? "NULL" : "-";
  return v;
}

}  // namespace

std::vector<std::string> liveTables(const ScratchDatabase& db) {
  const std::string sql =
      db.dialect() == Dialect::postgres
          ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
            "AND table_type = 'BASE TABLE'"
          : "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
            "AND TABLE_TYPE = 'BASE TABLE'";
  std::vector<std::string> names;
  for (auto& r : db.query(sql)) names.push_back(value(r[0]));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> liveColumns(const ScratchDatabase& db, const std::string& table) {
  const Dialect d = db.dialect();
  const std::string sql =
      d == Dialect::postgres
          ? "SELECT a.attname, format_type(a.atttypid, a.atttypmod), CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END, "
            "pg_get_expr(ad.adbin, ad.adrelid), a.attidentity "
            "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
            "JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = current_schema() "
            "LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
            "WHERE c.relname = " +
                literal(table) + " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"
          : "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA FROM information_schema.COLUMNS "
            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
                literal(table) + " ORDER BY ORDINAL_POSITION";
  std::vector<std::string> lines;
  for (auto& r : db.query(sql)) {
    const bool nullable = value(r[2]) == "YES";
    const bool identity =
        d == Dialect::postgres ? !value(r[4]).empty() : value(r[4]).find("auto_increment") != std::string::npos;
    lines.push_back(value(r[0]) + " | " + normalType(d, value(r[1])) + " | " + (nullable ? "NULL" : "NOT NULL") +
                    " | " + normalDefault(d, r[3], nullable, identity));
  }
  return lines;
}

std::vector<std::string> liveIndexes(const ScratchDatabase& db, const std::string& table) {
  std::vector<std::string> lines;
  if (db.dialect() == Dialect::postgres) {
    auto rows = db.query(
        "SELECT ic.relname, pg_get_indexdef(i.indexrelid), i.indisprimary, "
        "EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid AND k.contype = 'u'), am.amname "
        "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_class t ON t.oid = i.indrelid "
        "JOIN pg_namespace n ON n.oid = t.relnamespace AND n.nspname = current_schema() "
        "JOIN pg_am am ON am.oid = ic.relam WHERE t.relname = " +
        literal(table));
    for (auto& r : rows) {
      const std::string def = value(r[1]);
      std::string cols = def.substr(def.find('(', def.find(" USING ")));
      cols.erase(std::remove(cols.begin(), cols.end(), '"'), cols.end());
      std::string line = value(r[0]);
      if (value(r[2]) == "t") line += " primary";
      if (value(r[3]) == "t") line += " unique";
      if (value(r[4]) != "btree") line += " " + value(r[4]);
      lines.push_back(line + " " + cols);
    }
  } else {
    auto rows = db.query(
        "SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, SUB_PART FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
        literal(table) + " ORDER BY INDEX_NAME, SEQ_IN_INDEX");
    std::string current, cols;
    bool unique = false;
    auto flush = [&] {
      if (current.empty()) return;
      lines.push_back(current + (current == "PRIMARY" ? " primary" : unique ? " unique" : "") + " (" + cols + ")");
    };
    for (auto& r : rows) {
      if (value(r[0]) != current) {
        flush();
        current = value(r[0]);
        unique = value(r[1]) == "0";
        cols.clear();
      } else {
        cols += ", ";
      }
      cols += value(r[2]);
      if (r[3]) cols += "(" + *r[3] + ")";
    }
    flush();
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace kovrin::testing
