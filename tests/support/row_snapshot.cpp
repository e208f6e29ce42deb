#include "support/row_snapshot.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "support/schema_reader.h"

namespace kovrin::testing {

std::string rowSnapshot(const ScratchDatabase& db, Ids ids) {
  const bool pg = db.dialect() == Dialect::postgres;
  auto quote = [pg](const std::string& name) { return pg ? "\"" + name + "\"" : "`" + name + "`"; };
  std::vector<std::pair<std::string, std::string>> selects;  // table, column list
  for (auto& c : readColumns(db)) {
    const std::string& table = c.table;
    if (table == "schema_migrations") continue;
    if (ids == Ids::leftOut && c.name == "id") continue;
    if (selects.empty() || selects.back().first != table) selects.push_back({table, ""});
    auto& list = selects.back().second;
    list += (list.empty() ? "" : ", ") + quote(c.name);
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
