#include "migrate/engine_options.h"

#include <algorithm>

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

std::optional<std::vector<kovrin::codec::QueryParam>> connectionQuery(const std::string& url) {
  const bool mysql = url.rfind("mysql://", 0) == 0;
  const size_t mark = mysql ? url.rfind('?') : url.find('?');
  if (mark == std::string::npos) return std::vector<kovrin::codec::QueryParam>{};
  std::string_view query(url);
  query.remove_prefix(mark + 1);
  if (auto fragment = query.find('#'); !mysql && fragment != std::string_view::npos) query = query.substr(0, fragment);
  auto params = kovrin::codec::parseQuery(query);
  if (!params.ok()) return std::nullopt;
  return params.value;
}

std::vector<std::string> unknownEngineOptions(const std::string& url) {
  auto params = connectionQuery(url);
  if (!params) return {};
  const auto& known = knownEngineOptions();
  std::vector<std::string> unknown;
  for (const auto& param : *params)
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
