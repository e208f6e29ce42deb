// The live schema of a scratch database in a compact form that the same hand-written
// expectation can be held against in both dialects:
//   column: "name | type | NULL or NOT NULL | default"
//     types without MySQL display widths (tinyint(1) kept), PostgreSQL spellings shortened
//     (varchar, timestamp(3), timestamptz); defaults without casts and without quotes
//     around numbers; an identity or AUTO_INCREMENT column has the default "identity";
//     a nullable column without a default has the default NULL.
//   index:  "name [primary|unique] [method] (columns)", sorted by name; MySQL shows prefix
//     lengths as column(n), PostgreSQL shows operator classes and non-btree methods, and
//     "unique" there means a unique table constraint.
#pragma once

#include <string>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

std::vector<std::string> liveTables(const ScratchDatabase& db);  // base tables, sorted
std::vector<std::string> liveColumns(const ScratchDatabase& db, const std::string& table);
std::vector<std::string> liveIndexes(const ScratchDatabase& db, const std::string& table);

}  // namespace kovrin::testing
