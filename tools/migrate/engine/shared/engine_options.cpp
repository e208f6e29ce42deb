#include "engine/shared/engine_options.h"

namespace kovrin {

const Option<EngineOptions> migrationsTableOption{
    {"x-migrations-table", OptionForm::text, "name", "`schema_migrations`",
     "name of the version table; refused before connecting (status 2) when a table of the migration set (either "
     "dialect's) has that name in any letter case, when it holds a NUL byte, or when it is longer than the server "
     "keeps (PostgreSQL 63 bytes, where two longer names that agree on those would share one table but not one "
     "lock; MySQL 64 characters)"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      into.migrationsTable = std::string(value.text);
      return {};
    }};

const Option<EngineOptions> statementTimeoutOption{
    {"x-statement-timeout", OptionForm::number, "ms", "0 (none)",
     "time limit per migration text, milliseconds (a sign may be written as it is: `+5`); 0 or less: none; beyond "
     "2147483647 (about 24.8 days) either way "
     "refused with \"x-statement-timeout out of range: N (at most 2147483647 milliseconds; 0 or less means no "
     "limit)\", "
     "status 2"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      if (value.number < -kMaxStatementTimeoutMs || value.number > kMaxStatementTimeoutMs)
        return Error::make(std::string(statementTimeoutOption.info.name) +
                           " out of range: " + std::to_string(value.number) + " (at most " +
                           std::to_string(kMaxStatementTimeoutMs) + " milliseconds; 0 or less means no limit)");
      into.statementTimeoutMs = value.number;
      return {};
    }};

std::span<const Option<EngineOptions>* const> engineOptions() {
  static const Option<EngineOptions>* const declared[] = {&migrationsTableOption, &statementTimeoutOption};
  return declared;
}

const std::vector<const OptionInfo*>& engineOptionInfos() {
  static const std::vector<const OptionInfo*> infos = optionInfos(engineOptions());
  return infos;
}

Error readEngineOptions(const std::vector<codec::QueryParam>& given, const Dialect& dialect, EngineOptions& into) {
  return applyOptions(engineOptions(), given, dialect, into);
}

}  // namespace kovrin
