/*
 * Reads the catalog through schema_reader and turns each column or index into one line of text, so
 * that a plain string comparison shows a difference between schemas. Column types and defaults go
 * through normalType and normalDefault, which take out spelling differences between the servers.
 * Table names and index lines are sorted here, while columns keep the order readColumns gives.
 */
#include "support/catalog_lines.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "support/schema_reader.h"

namespace kovrin::testing {

namespace {

std::string value(const std::optional<std::string>& v) { return v.value_or(""); }

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string normalType(Dialect d, const std::string& type) {
  if (d == Dialect::mysql) {
    // Must come before the replacement below, which would cut this to tinyint; int(11) unsigned
    // becomes int unsigned there.
    if (type == "tinyint(1)") return type;
    return std::regex_replace(type, std::regex(R"(^(tinyint|smallint|mediumint|int|bigint)\(\d+\))"), "$1");
  }
  std::string t = std::regex_replace(type, std::regex(R"(^character varying)"), "varchar");
  if (t == "timestamp with time zone") return "timestamptz";
  // timestamp(3) without time zone becomes timestamp(3).
  return std::regex_replace(t, std::regex(R"( without time zone$)"), "");
}

std::string normalDefault(Dialect d, const std::optional<std::string>& def, bool nullable, bool identity) {
  // Identity wins over whatever default text the catalog holds for the column.
  if (identity) return "identity";
  std::string v = value(def);
  if (d == Dialect::postgres) {
    // Matches only at the end of the text, so the loop peels chained casts from the right:
    // '0'::numeric(10,2) becomes '0', which the quoted-number step below turns into 0.
    static const std::regex cast(R"(::[a-z ]+(\(\d+(,\d+)?\))?$)");
    while (std::regex_search(v, cast)) v = std::regex_replace(v, cast, "");
    if (v.rfind("CURRENT_TIMESTAMP", 0) == 0) v = upper(v);
  } else {
    // The whole text is uppercased, not just the prefix, so current_timestamp(3) becomes
    // CURRENT_TIMESTAMP(3).
    if (v.rfind("current_timestamp", 0) == 0) v = upper(v);
  }
  static const std::regex quotedNumber(R"(^'(-?\d+(\.\d+)?)'$)");
  v = std::regex_replace(v, quotedNumber, "$1");
  // A column that must have a value but has no default shows "-".
  if (v.empty()) return nullable ? "NULL" : "-";
  return v;
}

}  // namespace

std::vector<std::string> liveTables(const ScratchDatabase& db) {
  std::vector<std::string> names;
  for (auto& t : readTables(db)) names.push_back(t.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> liveColumns(const ScratchDatabase& db, const std::string& table) {
  const Dialect d = db.dialect();
  std::vector<std::string> lines;
  for (auto& c : readColumns(db, table)) {
    const bool identity =
        d == Dialect::postgres ? !c.identity.empty() : c.extra.find("auto_increment") != std::string::npos;
    lines.push_back(c.name + " | " + normalType(d, c.type) + " | " + (c.nullable ? "NULL" : "NOT NULL") + " | " +
                    normalDefault(d, c.defaultValue, c.nullable, identity));
  }
  return lines;
}

std::vector<std::string> liveIndexes(const ScratchDatabase& db, const std::string& table) {
  std::vector<std::string> lines;
  const bool pg = db.dialect() == Dialect::postgres;
  for (auto& ix : readIndexes(db, table)) {
    std::string line = ix.name;
    if (pg) {
      // Starts at the first parenthesis after USING and runs to the end of the definition, so
      // whatever follows the column list stays in the line.
      std::string cols = ix.definition.substr(ix.definition.find('(', ix.definition.find(" USING ")));
      cols.erase(std::remove(cols.begin(), cols.end(), '"'), cols.end());
      if (ix.primary) line += " primary";
      if (ix.uniqueConstraint) line += " unique";
      if (ix.method != "btree") line += " " + ix.method;
      lines.push_back(line + " " + cols);
      continue;
    }
    std::string cols;
    for (auto& c : ix.columns) {
      if (!cols.empty()) cols += ", ";
      cols += c.name;
      if (c.prefixLength) cols += "(" + *c.prefixLength + ")";
    }
    lines.push_back(line + (ix.primary ? " primary" : ix.unique ? " unique" : "") + " (" + cols + ")");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace kovrin::testing
