// Tables reduced to comparable lines, both as the server's catalog reports them and as
// the expectation describes them, so that a mismatch prints the one differing line.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/baseline_expected_schema.h"
#include "support/test_db.h"

namespace kovrin::testing::baseline {

struct TableShape {
  std::vector<std::string> columns;  // in table order
  std::vector<std::string> keys;     // sorted
  std::string options;               // MySQL table options; empty in PostgreSQL
};

// Every base table of the database, by name.
std::map<std::string, TableShape> liveShapes(const ScratchDatabase& db);

TableShape expectedShape(const ExpectedTable& table, Dialect dialect);

// Foreign keys of the database, one line each.
std::vector<std::string> liveForeignKeys(const ScratchDatabase& db);

}  // namespace kovrin::testing::baseline
