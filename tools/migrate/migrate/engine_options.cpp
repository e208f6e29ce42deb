#include "migrate/engine_options.h"

#include <algorithm>

#include "engine/postgres/pg_keyword_value.h"
#include "engine/shared/text_codec.h"

namespace migrate {

const std::vector<std::string>& knownEngineOptions() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list = {"x-migrations-table",
                                     "x-migrations-table-quoted",
                                     "x-multi-statement",
                                     "x-multi-statement-max-size",
                                     "x-mysql-option-file",
                                     "x-no-lock",
                                     "x-pooler",
                                     "x-statement-timeout",
                                     "x-tls-ca",
                                     "x-tls-cert",
                                     "x-tls-insecure-skip-verify",
                                     "x-tls-key"};
    std::sort(list.begin(), list.end());
    return list;
  }();
  return names;
}

namespace {

// The parameters of a connection string as its dialect reads them; none when they cannot be read.
std::vector<kovrin::codec::QueryParam> parametersOf(const std::string& url) {
  // A PostgreSQL keyword/value string: its keywords.
  if (kovrin::postgres::isKeywordValue(url)) {
    auto pairs = kovrin::postgres::parseKeywordValue(url);
    return pairs.ok() ? pairs.value.engine : std::vector<kovrin::codec::QueryParam>{};
  }
  // A PostgreSQL URL's query starts at its first "?"; the MySQL client reads the text
  // after the last one (a password may hold a "?" there).
  const bool mysql = url.rfind("mysql://", 0) == 0;
  const size_t mark = mysql ? url.rfind('?') : url.find('?');
  if (mark == std::string::npos) return {};
  std::string_view query(url);
  query.remove_prefix(mark + 1);
  if (auto fragment = query.find('#'); !mysql && fragment != std::string_view::npos) query = query.substr(0, fragment);
  auto params = kovrin::codec::parseQuery(query);
  return params.ok() ? params.value : std::vector<kovrin::codec::QueryParam>{};
}

}  // namespace

std::vector<std::string> unknownEngineOptions(const std::string& url) {
  const auto& known = knownEngineOptions();
  std::vector<std::string> unknown;
  for (const auto& param : parametersOf(url))
    if (param.key.rfind("x-", 0) == 0 && !std::binary_search(known.begin(), known.end(), param.key))
      unknown.push_back(param.key);
  return unknown;
}

kovrin::Error refuseUnknownEngineOptions(const std::string& url) {
  const auto unknown = unknownEngineOptions(url);
  if (unknown.empty()) return {};
  std::string known;
  for (const auto& name : knownEngineOptions()) known += (known.empty() ? "" : ", ") + name;
  return kovrin::Error::make("unknown engine option " + unknown.front() + " (known: " + known + ")");
}

}  // namespace migrate
