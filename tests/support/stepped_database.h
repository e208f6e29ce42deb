// A scratch database with a Stepper over it, stepped to the version a case starts from, and
// the catalog questions the cases ask in both dialects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/outcomes.h"
#include "migrate/session.h"
#include "support/catalog_lines.h"
#include "support/engine_session.h"
#include "support/schema_reader.h"
#include "support/stepper.h"
#include "support/test_db.h"

namespace kovrin::testing::early {

using State = VersionMark;

class SteppedDatabase {
 public:
  // `options` are extra connection-string parameters for the engine, such as x-multi-statement=true.
  explicit SteppedDatabase(Dialect dialect, const std::string& options = "") : db(dialect), steps(db, options) {}

  Dialect dialect() const { return db.dialect(); }
  bool isPostgres() const { return db.dialect() == Dialect::postgres; }

  kovrin::Error step(int64_t n) { return steps.step(n); }
  kovrin::Error force(int64_t version) { return steps.tryForce(version); }

  State state() { return steps.mark(); }

  // Applies every version above the current one up to and including `target`, which
  // need not be a version of the set: upTo(2099) ends at 2007.
  void upTo(uint64_t target) { steps.upToAtMost(static_cast<int64_t>(target)); }

  // The version of the set right below `version`; -1 below the first.
  int64_t previous(uint64_t version) const { return steps.previous(static_cast<int64_t>(version)); }

  // A name quoted for this dialect.
  std::string q(const std::string& name) const { return isPostgres() ? "\"" + name + "\"" : "`" + name + "`"; }

  // How a boolean column reads back: MySQL tinyint(1) as 0/1, PostgreSQL BOOLEAN as f/t.
  std::string boolText(bool value) const {
    if (isPostgres()) return value ? "t" : "f";
    return value ? "1" : "0";
  }

  std::vector<std::string> columns(const std::string& table) const {
    std::vector<std::string> names;
    for (auto& c : readColumns(db, table)) names.push_back(c.name);
    return names;
  }

  bool tableExists(const std::string& table) const {
    return count("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = " + schemaExpr() +
                 " AND table_name = '" + table + "'") > 0;
  }

  bool indexExists(const std::string& table, const std::string& index) const {
    auto indexes = readIndexes(db, table);
    return std::any_of(indexes.begin(), indexes.end(), [&](const IndexInfo& i) { return i.name == index; });
  }

  // Base tables of the database, in name order.
  std::vector<std::string> tables() const { return liveTables(db); }

  long count(const std::string& sql) const { return std::stol(db.scalar(sql).value_or("0")); }
  long rowCount(const std::string& table) const { return count("SELECT COUNT(*) FROM " + q(table)); }

  ScratchDatabase db;
  Stepper steps;

 private:
  std::string schemaExpr() const { return isPostgres() ? "current_schema()" : "DATABASE()"; }
};

inline std::string dialectLabel(Dialect d) { return d == Dialect::postgres ? "postgres" : "mysql"; }

}  // namespace kovrin::testing::early
