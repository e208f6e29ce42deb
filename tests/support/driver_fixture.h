// Opening the real drivers on scratch databases, for tests of the driver operations.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmd/migrate/program_dialects.h"
#include "engine/driver.h"
#include "support/test_db.h"
#include "support/test_stop.h"

namespace driver_testing {

using kovrin::testing::Dialect;
using kovrin::testing::ScratchDatabase;

// The caller owns the driver. A failed open throws, so a test never goes on with an empty pointer.
inline std::unique_ptr<kovrin::Driver> openOn(const ScratchDatabase& db, const std::string& query = "",
                                              const kovrin::Stop& stop = kovrin::testing::unstopped()) {
  auto opened = kovrin::openDriver(db.dsn(query), stop);
  if (!opened.ok()) throw std::runtime_error("openDriver: " + opened.error.text());
  return std::move(opened.value);
}

inline std::string versionTableName(Dialect) { return "schema_migrations"; }

// Rows of the version table as "version/dirty" words, in version order.
inline std::string versionRows(const ScratchDatabase& db, const std::string& table = "schema_migrations") {
  // Both queries spell the flag as true or false, so one expected text such as 3/false serves both
  // dialects.
  std::string q = db.dialect() == Dialect::postgres
                      ? "SELECT version::text || '/' || dirty::text FROM " + table + " ORDER BY version"
                      : "SELECT CONCAT(version, '/', IF(dirty, 'true', 'false')) FROM `" + table + "` ORDER BY version";
  std::string out;
  // Two rows read as 5/false,8/true, and an empty table gives an empty string.
  for (const auto& row : db.query(q)) {
    if (!out.empty()) out += ",";
    // In both dialects a NULL column makes the whole concatenated text NULL, and that row then
    // shows as NULL.
    out += row[0].value_or("NULL");
  }
  return out;
}

// In PostgreSQL an empty schema means the current one; in MySQL the connection's database is
// searched whatever schema is passed. Views count as well, since table_type is not tested.
inline bool tableExists(const ScratchDatabase& db, const std::string& schemaOrEmpty, const std::string& table) {
  std::string schemaTest =
      db.dialect() == Dialect::postgres
          ? (schemaOrEmpty.empty() ? "table_schema = current_schema()" : "table_schema = '" + schemaOrEmpty + "'")
          : "table_schema = DATABASE()";
  // The count is compared as text, because scalar hands back the server's value as a string.
  return db.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE " + schemaTest + " AND table_name = '" +
                   table + "'") == "1";
}

class DialectTest : public ::testing::TestWithParam<Dialect> {};

inline std::string dialectParamName(const ::testing::TestParamInfo<Dialect>& info) {
  return kovrin::testing::dialectName(info.param);
}

}  // namespace driver_testing
