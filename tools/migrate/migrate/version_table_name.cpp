/*
 * Checks the version table's name before any connection is made. The dialect extracts the name's
 * parts from the connection string; each part is tested for NUL bytes and length, and the last one
 * also against the tables the embedded migrations create. An empty error means the name is
 * acceptable.
 */
#include "migrate/version_table_name.h"

#include <algorithm>
#include <cctype>

#include "engine/shared/engine_options.h"
#include "migrate/embedded_files.h"

namespace migrate {

namespace {

// Compares without regard to case. The four-iterator std::equal returns false for different
// lengths, and the casts matter because std::tolower is undefined for negative char values.
bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The length as `limit` counts it: bytes, or UTF-8 characters (bytes that do not continue one).
size_t nameLength(std::string_view name, const kovrin::NameLimit& limit) {
  // In UTF-8, continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 is counted and A9 is
  // not, giving 2 bytes but 1 character.
  if (limit.inBytes) return name.size();
  return static_cast<size_t>(
      std::count_if(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

kovrin::Error partProblem(std::string_view part, const kovrin::Dialect& dialect) {
  const std::string option(kovrin::migrationsTableOption.info.name);
  if (part.find('\0') != std::string_view::npos)
    return kovrin::Error::make(option + " holds a NUL byte, which no table name can hold");
  const kovrin::NameLimit& limit = dialect.nameLimit;
  const size_t length = nameLength(part, limit);
  // A name exactly at the limit is accepted.
  if (length <= limit.length) return {};
  const std::string unit = limit.inBytes ? " bytes" : " characters";
  return kovrin::Error::make(option + ": \"" + std::string(part) + "\" is " + std::to_string(length) + unit +
                             " long; " + std::string(dialect.title) + " takes names of at most " +
                             std::to_string(limit.length) + unit +
                             " (two longer names that agree on those would share one version table but not one lock)");
}

}  // namespace

kovrin::Error versionTableNameProblem(const kovrin::Dialect& dialect, const std::vector<std::string>& parts,
                                      std::span<const std::string_view> setTables) {
  // No parts means the connection string names no table, so there is nothing to check.
  if (parts.empty()) return {};
  for (const std::string& part : parts)
    if (kovrin::Error problem = partProblem(part, dialect)) return problem;
  // The last part is the table itself. Parts before it are checked for length only, so qualifying
  // a name does not avoid a clash with a migration's table.
  const std::string& table = parts.back();
  for (std::string_view used : setTables)
    if (sameName(table, used))
      return kovrin::Error::make(std::string(kovrin::migrationsTableOption.info.name) + "=" + table +
                                 " names a table that the migrations create" +
                                 (table == used ? "" : " (" + std::string(used) + ")") +
                                 ": the version table needs a name of its own");
  return {};
}

kovrin::Error refuseVersionTableName(const kovrin::Dialect& dialect, const std::string& url) {
  return versionTableNameProblem(dialect, dialect.versionTableNames(dialect.engineParameters(url)),
                                 embeddedTableNames());
}

}  // namespace migrate
