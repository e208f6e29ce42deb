/*
 * Turns a connection string into engine options and, from those, the names of the version table,
 * without opening a connection. Each option pairs its documentation with a function that writes
 * one parsed value into Settings, and options() lists them for dialect(). The Dialect built there
 * also carries the functions that pull engine parameters out of a URL or keyword/value string,
 * phrase a bad value, and name the version table.
 */
#include "engine/postgres/pg_dialect.h"

#include "engine/postgres/pg_keyword_value.h"
#include "engine/shared/identifier.h"

namespace kovrin::postgres {

const Option<Settings> migrationsTableQuotedOption{{"x-migrations-table-quoted", OptionForm::boolean, "bool", "false",
                                                    "read `\"schema\".\"table\"` from the version table's option"},
                                                   [](const OptionValue& value, Settings& into) -> Error {
                                                     into.migrationsTableQuoted = value.on;
                                                     return {};
                                                   }};

const Option<Settings> multiStatementMaxSizeOption{
    {"x-multi-statement-max-size", OptionForm::number, "bytes", "10485760",
     "largest statement when each statement is sent on its own, bytes; 0 or less: the default"},
    [](const OptionValue& value, Settings& into) -> Error {
      // Zero and negative sizes end here, so this option never stores a limit below 1.
      into.multiStatementMaxSize = value.number > 0 ? value.number : kDefaultPieceLimit;
      return {};
    }};

const Option<Settings> multiStatementOption{
    {"x-multi-statement", OptionForm::boolean, "bool", "false",
     "send each `;`-terminated statement on its own instead of the whole text as one implicit transaction"},
    [](const OptionValue& value, Settings& into) -> Error {
      into.multiStatement = value.on;
      return {};
    }};

const Option<Settings> poolerOption{
    {"x-pooler", OptionForm::text, "session", "none",
     "`session`: a connection pooler in front keeps each client on one server connection (PgBouncer in session "
     "mode); without it a connection through a pooler is refused before the lock is taken; any other value is "
     "refused"},
    [](const OptionValue& value, Settings& into) -> Error {
      // The comparison is exact: "Session" or an empty value is refused too, and the settings stay
      // as they were.
      if (value.text != "session")
        return Error::make(std::string(poolerOption.info.name) +
                           " accepts only session (the pooler keeps each client on one server connection), "
                           "current value is: " +
                           std::string(value.text));
      // PgDriver::settle() consults this only when it finds a pooler and no lease was asked for;
      // on a direct connection it changes nothing.
      into.poolerPinsSessions = true;
      return {};
    }};

std::span<const Option<Settings>* const> options() {
  // Static storage, because the returned span only points at this array.
  static const Option<Settings>* const declared[] = {&migrationsTableQuotedOption, &multiStatementOption,
                                                     &multiStatementMaxSizeOption, &poolerOption};
  return declared;
}

std::vector<codec::QueryParam> queryParameters(std::string_view rawQuery) {
  std::vector<codec::QueryParam> query;
  for (std::string_view rest = rawQuery; !rest.empty();) {
    auto amp = rest.find('&');
    auto piece = rest.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, so rest would stay whole and the
    // loop would never end.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Decoding piece by piece confines a failure to its own pair: the pairs before and after it
    // are still returned.
    auto one = codec::parseQuery(piece);
    if (one.ok()) query.insert(query.end(), one.value.begin(), one.value.end());
  }
  return query;
}

namespace {

// The query starts at the first '?' and ends at a fragment (which preparation refuses); a
// keyword/value string has them as keywords.
std::vector<codec::QueryParam> engineParameters(std::string_view url) {
  // Tested before looking for '?', since a quoted value in a keyword/value string may hold that
  // character itself.
  if (isKeywordValue(url)) {
    auto pairs = parseKeywordValue(url);
    return pairs.ok() ? pairs.value.engine : std::vector<codec::QueryParam>{};
  }
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = url.substr(mark + 1);
  // With no '#' the find gives npos and the whole query stays; "x-pooler=session#top" becomes
  // "x-pooler=session".
  query = query.substr(0, query.find('#'));
  return engineParametersAmong(queryParameters(query));
}

Error badValue(const OptionInfo& option, const Error& cause) {
  // Only boolean causes get the option's name in front; others pass unchanged, as the refusal from
  // poolerOption already names its option.
  if (option.form == OptionForm::boolean)
    return Error::wrap("Unable to parse option " + std::string(option.name) + ": ", cause);
  return cause;
}

// With the quoted option a value in double quotes is "table" or "schema"."table".
std::vector<std::string> versionTableNames(const std::vector<codec::QueryParam>& given) {
  const std::string table = optionText(given, migrationsTableOption.info.name);
  if (table.empty()) return {};
  const bool quoted = codec::boolWord(optionText(given, migrationsTableQuotedOption.info.name)).value_or(false);
  // The length test keeps a lone double quote from counting as both the opening and the closing
  // one. An unquoted value is one name, dots included.
  if (!quoted || table.size() < 2 || table.front() != '"' || table.back() != '"') return {table};
  auto runs = quotedRuns(table);
  // Three or more quoted parts name no table, so the list is empty; PgDriver::settle() reports the
  // same value as an error.
  if (runs.size() > 2) return {};
  return runs;
}

}  // namespace

const Dialect& dialect() {
  static const Dialect postgres{"postgres",
                                "PostgreSQL",
                                {"postgres", "postgresql"},
                                "sql/postgres",
                                "schema_migrations",
                                optionInfos(options()),
                                engineParameters,
                                badValue,
                                isKeywordValue,
                                {63, true},
                                versionTableNames};
  return postgres;
}

}  // namespace kovrin::postgres
