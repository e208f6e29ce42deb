#include "engine/shared/engine_options.h"

#include "engine/shared/duration.h"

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

const Option<EngineOptions> lockOption{
    {"x-lock", OptionForm::text, "lease", "the session lock",
     "`lease`: keep runs apart with a lease, a row in a table beside the version table (its name with `_lock` "
     "after it) that the run renews every third of `x-lock-lease` on a second connection, so that the lock holds "
     "through a connection pooler in transaction mode and across the nodes of a Galera cluster (see The lease "
     "lock); any other value is refused, and so is `x-no-lock=true` beside it"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      if (value.text != "lease")
        return Error::make(std::string(lockOption.info.name) +
                           " accepts only lease (a lease in a table beside the version table), current value is: " +
                           std::string(value.text));
      into.leaseLock = true;
      return {};
    }};

const Option<EngineOptions> lockLeaseOption{
    {"x-lock-lease", OptionForm::text, "duration", "`60s`",
     "the lease's length with `x-lock=lease`, a duration such as `90s` or `2m`, from `1s` to `1h`: a run that "
     "was killed keeps the next one waiting at most this long; refused without `x-lock=lease`"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      const std::string name(lockLeaseOption.info.name);
      auto length = parseDuration(value.text);
      if (!length.ok()) return Error::wrap(name + ": ", length.error);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(length.value);
      if (ms < kShortestLease || ms > kLongestLease)
        return Error::make(name + " out of range: " + std::string(value.text) + " (from " +
                           durationText(kShortestLease) + " to " + durationText(kLongestLease) + ")");
      into.leaseLength = ms;
      return {};
    }};

std::span<const Option<EngineOptions>* const> engineOptions() {
  static const Option<EngineOptions>* const declared[] = {&migrationsTableOption, &statementTimeoutOption, &lockOption,
                                                          &lockLeaseOption};
  return declared;
}

const std::vector<const OptionInfo*>& engineOptionInfos() {
  static const std::vector<const OptionInfo*> infos = optionInfos(engineOptions());
  return infos;
}

Error readEngineOptions(const std::vector<codec::QueryParam>& given, const Dialect& dialect, EngineOptions& into) {
  if (Error refused = applyOptions(engineOptions(), given, dialect, into)) return refused;
  // A length without the lease would be taken for a lease that is not there.
  if (!into.leaseLock && !optionText(given, lockLeaseOption.info.name).empty())
    return Error::make(std::string(lockLeaseOption.info.name) + " applies to " + std::string(lockOption.info.name) +
                       "=lease only");
  return {};
}

}  // namespace kovrin
