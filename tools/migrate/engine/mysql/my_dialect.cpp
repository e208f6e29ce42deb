/*
 * Declares the engine's own options and bundles them into one Dialect object. Each option pairs
 * its description with a setter that stores the given value in Settings; the setters open no file.
 * options() lists them, and dialect() passes that list on for its option infos and adds the
 * helpers that pick engine parameters from a URL, word a bad value and name the version table.
 */
#include "engine/mysql/my_dialect.h"

namespace kovrin::mysql {

const Option<Settings> noLockOption{{"x-no-lock", OptionForm::boolean, "bool", "false", "take no database lock"},
                                    [](const OptionValue& value, Settings& into) -> Error {
                                      into.noLock = value.on;
                                      return {};
                                    }};

const Option<Settings> optionFileOption{
    {"x-mysql-option-file", OptionForm::text, "file", "none",
     "an option file read after the default ones (`~/.my.cnf` last) for the user and password, when the connection "
     "string has no password; it must exist"},
    [](const OptionValue& value, Settings& into) -> Error {
      // Only the path is kept; withOptionFileCredentials reads the file later, and only when no
      // password is set.
      into.client.optionFile = std::string(value.text);
      return {};
    }};

const Option<Settings> tlsCaOption{
    {"x-tls-ca", OptionForm::text, "file", "none", "CA certificates of the TLS profile named by `tls=<name>`"},
    [](const OptionValue& value, Settings& into) -> Error {
      into.tlsProfileOptions.caFile = std::string(value.text);
      return {};
    }};

const Option<Settings> tlsCertOption{
    {"x-tls-cert", OptionForm::text, "file", "none", "client certificate of that TLS profile"},
    [](const OptionValue& value, Settings& into) -> Error {
      into.tlsProfileOptions.certFile = std::string(value.text);
      return {};
    }};

const Option<Settings> tlsKeyOption{{"x-tls-key", OptionForm::text, "file", "none", "client key of that TLS profile"},
                                    [](const OptionValue& value, Settings& into) -> Error {
                                      into.tlsProfileOptions.keyFile = std::string(value.text);
                                      return {};
                                    }};

// Read when the profile is built, and only then: a text here.
const Option<Settings> tlsInsecureSkipVerifyOption{{"x-tls-insecure-skip-verify", OptionForm::text, "bool", "false",
                                                    "that TLS profile does not verify the server's certificate"},
                                                   [](const OptionValue& value, Settings& into) -> Error {
                                                     into.tlsProfileOptions.skipVerify = std::string(value.text);
                                                     return {};
                                                   }};

std::span<const Option<Settings>* const> options() {
  // Static because the returned span only points at this array. An option left out here is also
  // missing from dialect().
  static const Option<Settings>* const declared[] = {&noLockOption,  &optionFileOption, &tlsCaOption,
                                                     &tlsCertOption, &tlsKeyOption,     &tlsInsecureSkipVerifyOption};
  return declared;
}

namespace {

// The client's connection-string form has its parameters after the last '?' (a password may
// hold one before).
std::vector<codec::QueryParam> engineParameters(std::string_view url) {
  // For u:a?b@tcp(h)/db?x-no-lock=true this finds the second '?', so only x-no-lock=true is
  // parsed.
  const auto mark = url.rfind('?');
  if (mark == std::string_view::npos) return {};
  auto params = codec::parseQuery(url.substr(mark + 1));
  // A query that does not parse counts as having no engine parameters; the return type has no room
  // for an error.
  if (!params.ok()) return {};
  return engineParametersAmong(params.value);
}

// Puts the option's name before the cause, as in "could not parse x-no-lock as bool: "; a form
// other than boolean is worded as float.
Error badValue(const OptionInfo& option, const Error& cause) {
  return Error::wrap("could not parse " + std::string(option.name) +
                         (option.form == OptionForm::boolean ? " as bool: " : " as float: "),
                     cause);
}

std::vector<std::string> versionTableNames(const std::vector<codec::QueryParam>& given) {
  const std::string table = optionText(given, migrationsTableOption.info.name);
  // An empty text gives an empty list, not a list holding an empty name.
  if (table.empty()) return {};
  return {table};
}

}  // namespace

// Built on the first call and shared by every caller. The values are matched by position, so their
// order must follow Dialect's.
const Dialect& dialect() {
  static const Dialect mysql{
      "mysql",          "MySQL",  {"mysql"}, "sql/mysql", "schema_migrations", optionInfos(options()),
      engineParameters, badValue, nullptr,   {64, false}, versionTableNames};
  return mysql;
}

}  // namespace kovrin::mysql
