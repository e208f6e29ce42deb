#include "migrate/version_table_name.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/shared/identifier.h"
#include "engine/shared/text_codec.h"
#include "migrate/embedded_files.h"
#include "migrate/engine_options.h"

namespace migrate {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The length as `limit` counts it: bytes, or UTF-8 characters (bytes that do not continue one).
size_t nameLength(std::string_view name, const NameLimit& limit) {
  if (limit.inBytes) return name.size();
  return static_cast<size_t>(
      std::count_if(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

kovrin::Error partProblem(std::string_view part, const NameLimit& limit) {
  if (part.find('\0') != std::string_view::npos)
    return kovrin::Error::make("x-migrations-table holds a NUL byte, which no table name can hold");
  const size_t length = nameLength(part, limit);
  if (length <= limit.length) return {};
  const std::string unit = limit.inBytes ? " bytes" : " characters";
  return kovrin::Error::make("x-migrations-table: \"" + std::string(part) + "\" is " + std::to_string(length) + unit +
                             " long; " + std::string(limit.server) + " takes names of at most " +
                             std::to_string(limit.length) + unit +
                             " (two longer names that agree on those would share one version table but not one lock)");
}

}  // namespace

kovrin::Error versionTableNameProblem(const Dialect& dialect, std::string_view option, bool quoted,
                                      std::span<const std::string_view> setTables) {
  if (option.empty()) return {};
  std::vector<std::string> parts{std::string(option)};
  // The driver refuses a quoted value it cannot read; what it can read is checked here.
  if (quoted && option.size() >= 2 && option.front() == '"' && option.back() == '"') {
    auto runs = kovrin::quotedRuns(option);
    if (runs.empty() || runs.size() > 2) return {};
    parts = runs;
  }
  for (const std::string& part : parts)
    if (kovrin::Error problem = partProblem(part, dialect.nameLimit)) return problem;
  const std::string& table = parts.back();
  for (std::string_view used : setTables)
    if (sameName(table, used))
      return kovrin::Error::make("x-migrations-table=" + table + " names a table that the migrations create" +
                                 (table == used ? "" : " (" + std::string(used) + ")") +
                                 ": the version table needs a name of its own");
  return {};
}

kovrin::Error refuseVersionTableName(const Dialect& dialect, const std::string& url) {
  auto query = connectionQuery(url);
  if (!query) return {};
  // Only PostgreSQL reads the quoted form; a word the driver cannot read is its to refuse.
  bool quoted = false;
  if (dialect.name == "postgres")
    quoted = kovrin::codec::boolWord(kovrin::codec::firstValue(*query, "x-migrations-table-quoted")).value_or(false);
  // Each dialect takes one of the values given more than once: every one is checked.
  for (const auto& param : *query)
    if (param.key == "x-migrations-table")
      if (kovrin::Error problem = versionTableNameProblem(dialect, param.value, quoted, embeddedTableNames()))
        return problem;
  return {};
}

}  // namespace migrate
