/*
 * Declares each engine option as one object that joins its description with the function that
 * checks a value and stores it in EngineOptions. engineOptions() lists these objects,
 * engineOptionInfos() exposes their descriptions, and readEngineOptions() applies the list to the
 * given parameters. A parser judges its own value only; the rule that ties the lease's length to
 * the lease lock is checked after all of them have been applied. Refusals come back as an Error,
 * and an empty Error means the value was stored.
 */
#include "engine/shared/engine_options.h"

#include <cmath>

#include "engine/shared/duration.h"

namespace kovrin {

namespace {

// A duration option's value in milliseconds (a part of a millisecond counts as one), from 0 up
// to what the time limits hold.
Result<std::chrono::milliseconds> milliseconds(const OptionInfo& option, std::string_view text) {
  // One refusal serves both a malformed duration and one that is too long, so it names the
  // accepted form and the upper bound together.
  const std::string refusal = std::string(option.name) + " accepts a duration with its unit (200ms, 2s, 1m30s) up to " +
                              std::to_string(kMaxStatementTimeoutMs) +
                              " milliseconds, current value is: " + std::string(text);
  auto seconds = durationInSeconds(text);
  if (!seconds.ok()) return Error::make(refusal);
  // Rounding up keeps a tiny positive wait from becoming 0, which would mean no limit: "200us"
  // gives 1, not 0.
  const double ms = std::ceil(seconds.value * 1000);
  // Compared while still a double, since converting a value that int64_t cannot hold is undefined
  // behaviour. The negated form would refuse a NaN too.
  if (!(ms <= static_cast<double>(kMaxStatementTimeoutMs))) return Error::make(refusal);
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

}  // namespace

// The parser only copies the name; the refusals its description lists are not made at this point.
// The field defaultMigrationsTable is left alone, so the name given and the dialect's own stay
// apart.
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
      // The bound holds on both sides, although a negative number means no limit: -5 is stored as
      // -5, while -2147483648 is refused. The lambda can name the option it belongs to because it
      // needs no capture for a namespace-scope object and reads it only when called.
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
      // The comparison is exact, so "Lease" or an empty value that reaches this parser is refused
      // rather than taken for the session lock.
      if (value.text != "lease")
        return Error::make(std::string(lockOption.info.name) +
                           " accepts only lease (a lease in a table beside the version table), current value is: " +
                           std::string(value.text));
      // Only the form of the lock is chosen here; the length stays at kDefaultLease unless
      // x-lock-lease sets it.
      into.leaseLock = true;
      return {};
    }};

const Option<EngineOptions> lockLeaseOption{
    {"x-lock-lease", OptionForm::text, "duration", "`60s`",
     "the lease's length with `x-lock=lease`, a duration such as `90s` or `2m`, from `1s` to `1h`: a run that "
     "was killed keeps the next one waiting at most this long; refused without `x-lock=lease`"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      const std::string name(lockLeaseOption.info.name);
      auto seconds = durationInSeconds(value.text);
      if (!seconds.ok()) return Error::wrap(name + ": ", seconds.error);
      // Rounded up before the range check, so "0.9995s" becomes 1000 ms and is just long enough.
      const double given = std::ceil(seconds.value * 1000);
      const std::chrono::milliseconds ms(given <= static_cast<double>(kLongestLease.count())
                                             ? static_cast<int64_t>(given)
                                             : kLongestLease.count() + 1);
      if (ms < kShortestLease || ms > kLongestLease)
        return Error::make(name + " out of range: " + std::string(value.text) + " (from " +
                           durationText(kShortestLease) + " to " + durationText(kLongestLease) + ")");
      into.leaseLength = ms;
      return {};
    }};

const Option<EngineOptions> tableLockWaitOption{
    {"x-table-lock-wait", OptionForm::text, "duration", "none",
     "the longest each statement of a migration text waits for a table lock (`200ms`, `2s`; PostgreSQL "
     "`lock_timeout`, MySQL `lock_wait_timeout` in whole seconds, rounded up); a step whose text gave up such a wait "
     "with nothing of it applied is tried again after a growing pause (see Traffic-safe steps); `0`: none"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      // Zero passes and leaves TableLockWait::on() false, so "0" is the same as not giving the
      // option.
      auto limit = milliseconds(tableLockWaitOption.info, value.text);
      if (!limit.ok()) return limit.error;
      into.tableLockWait.limit = limit.value;
      return {};
    }};

const Option<EngineOptions> tableLockRetriesOption{
    {"x-table-lock-retries", OptionForm::number, "N", "10",
     "with `x-table-lock-wait`: how often such a step is tried again, 0 to 10000"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      // Zero is allowed and leaves attempts() at 1, the first try alone; the default of 10 makes
      // 11 attempts.
      if (value.number < 0 || value.number > TableLockWait::kMaxRetries)
        return Error::make(std::string(tableLockRetriesOption.info.name) + " out of range: " +
                           std::to_string(value.number) + " (0 to " + std::to_string(TableLockWait::kMaxRetries) + ")");
      into.tableLockWait.retries = value.number;
      return {};
    }};

const Option<EngineOptions> tableLockTotalOption{
    {"x-table-lock-total", OptionForm::text, "duration", "`5m`",
     "with `x-table-lock-wait`: no attempt of a step starts later than this after its first"},
    [](const OptionValue& value, EngineOptions& into) -> Error {
      // Shares the helper of x-table-lock-wait, and with it the rounding up and the upper bound;
      // without this option the total stays at five minutes.
      auto total = milliseconds(tableLockTotalOption.info, value.text);
      if (!total.ok()) return total.error;
      into.tableLockWait.total = total.value;
      return {};
    }};

std::span<const Option<EngineOptions>* const> engineOptions() {
  // The array must be static, because the returned span only points at it. An option left out of
  // this list is neither read by readEngineOptions() nor described by engineOptionInfos().
  static const Option<EngineOptions>* const declared[] = {&migrationsTableOption, &statementTimeoutOption,
                                                          &tableLockWaitOption,   &tableLockRetriesOption,
                                                          &tableLockTotalOption,  &lockOption,
                                                          &lockLeaseOption};
  return declared;
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference.
const std::vector<const OptionInfo*>& engineOptionInfos() {
  static const std::vector<const OptionInfo*> infos = optionInfos(engineOptions());
  return infos;
}

// Applies every option before looking at how two of them fit together, so x-lock-lease may stand
// before or after x-lock=lease in the connection string. The first refusal is returned at once,
// and `into` should not be used after one.
Error readEngineOptions(const std::vector<codec::QueryParam>& given, const Dialect& dialect, EngineOptions& into) {
  if (Error refused = applyOptions(engineOptions(), given, dialect, into)) return refused;
  // A length without the lease would be taken for a lease that is not there.
  if (!into.leaseLock && !optionText(given, lockLeaseOption.info.name).empty())
    return Error::make(std::string(lockLeaseOption.info.name) + " applies to " + std::string(lockOption.info.name) +
                       "=lease only");
  return {};
}

}  // namespace kovrin
