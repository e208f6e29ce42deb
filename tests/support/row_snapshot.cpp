#include "support/row_snapshot.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace kovrin::testing {

std::string rowSnapshot(const ScratchDatabase& db, Ids ids) {
  const bool pg = db.dialect() == Dialect::postgres;
  auto quote = [pg](const std::string& name) { return pg ? "\"" + name + "\"" : "`" + name + "`"; };
  auto columns =
      db.query(pg ? "SELECT table_name, column_name FROM information_schema.columns c WHERE table_schema = "
                    "current_schema() AND table_name IN (SELECT table_name FROM information_schema.tables "
                    "WHERE table_schema = current_schema() AND table_type = 'BASE TABLE') "
                    "ORDER BY table_name, ordinal_position"
                  : "SELECT c.TABLE_NAME, c.COLUMN_NAME FROM information_schema.COLUMNS c JOIN "
                    "information_schema.TABLES t ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND t.TABLE_NAME = c.TABLE_NAME "
                    "WHERE c.TABLE_SCHEMA = DATABASE() AND t.TABLE_TYPE = 'BASE TABLE' "
                    "ORDER BY BINARY c.TABLE_NAME, c.ORDINAL_POSITION");
  std::vector<std::pair<std::string, std::string>> selects;  // table, column list
  for (auto& c : columns) {
    const std::string& table = *c[0];
    if (table == "schema_migrations") continue;
    if (ids == Ids::leftOut && *c[1] == "id") continue;
    if (selects.empty() || selects.back().first != table) selects.push_back({table, ""});
    auto& list = selects.back().second;
    list += (list.empty() ? "" : ", ") + quote(*c[1]);
  }
  std::ostringstream out;
  for (auto& [table, list] : selects) {
    auto rows = db.query("SELECT " + list + " FROM " + quote(table));
    std::vector<std::string> lines;
    for (auto& r : rows) {
      std::string line;
      for (auto& v : r) line += (v ? "'" + *v + "'" : std::string("NULL")) + " | ";
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    out << "table " << table << " (" << lines.size() << " rows)\n";
    for (auto& l : lines) out << "  " << l << "\n";
  }
  return out.str();
}

}  // namespace kovrin::testing
