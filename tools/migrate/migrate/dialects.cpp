#include "migrate/dialects.h"

#include "engine/mysql/my_open.h"
#include "engine/postgres/pg_open.h"

namespace migrate {

std::span<const Dialect> dialects() {
  static const std::vector<Dialect> table = {
      {"postgres",
       {"postgres", "postgresql"},
       "sql/postgres",
       kovrin::postgres::openDriver,
       "schema_migrations",
       {63, true, "PostgreSQL"}},
      {"mysql", {"mysql"}, "sql/mysql", kovrin::mysql::openDriver, "schema_migrations", {64, false, "MySQL"}},
  };
  return table;
}

const Dialect* dialectNamed(std::string_view name) {
  for (const Dialect& dialect : dialects())
    if (dialect.name == name) return &dialect;
  return nullptr;
}

const Dialect* dialectOfScheme(std::string_view scheme) {
  for (const Dialect& dialect : dialects())
    for (std::string_view own : dialect.schemes)
      if (own == scheme) return &dialect;
  return nullptr;
}

}  // namespace migrate
