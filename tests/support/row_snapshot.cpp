#include "support/row_snapshot.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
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
  std::vector<std::string> queries;
  for (auto& [table, list] : selects) queries.push_back("SELECT " + list + " FROM " + quote(table));
  HeldConnection connection(db);
  const auto results = queries.empty() ? std::vector<std::vector<Row>>{} : connection.queryEach(queries);
  if (results.size() != selects.size()) throw std::runtime_error("row snapshot: a table returned no result");
  std::ostringstream out;
  for (std::size_t t = 0; t < selects.size(); ++t) {
    std::vector<std::string> lines;
    for (auto& r : results[t]) {
      std::string line;
      for (auto& v : r) line += (v ? "'" + *v + "'" : std::string("NULL")) + " | ";
      lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    out << "table " << selects[t].first << " (" << lines.size() << " rows)\n";
    for (auto& l : lines) out << "  " << l << "\n";
  }
  return out.str();
}

}  // namespace kovrin::testing
