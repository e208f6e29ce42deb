/*
 * Finds the engine options in a connection string that no registered dialect reads, and words the
 * refusal. The dialect in use splits the string into parameters, but the names are checked against
 * the options of all dialects.
 */
#include "migrate/engine_options.h"

#include <algorithm>

namespace migrate {

std::vector<std::string> unknownEngineOptions(const Dialects& dialects, const std::string& url,
                                              const RegisteredDialect* clientForm) {
  // Without a colon, find returns npos and the whole string is looked up as the scheme.
  const RegisteredDialect* dialect = clientForm ? clientForm : dialects.ofScheme(url.substr(0, url.find(':')));
  if (!dialect) return {};
  const auto& known = dialects.knownOptions();
  std::vector<std::string> unknown;
  // The binary search depends on knownOptions() being in name order; an unsorted list would make
  // valid options look unknown.
  for (const auto& param : dialect->description->engineParameters(url))
    if (!std::binary_search(known.begin(), known.end(), param.key)) unknown.push_back(param.key);
  return unknown;
}

kovrin::Error refuseUnknownEngineOptions(const Dialects& dialects, const std::string& url,
                                         const RegisteredDialect* clientForm) {
  const auto unknown = unknownEngineOptions(dialects, url, clientForm);
  if (unknown.empty()) return {};
  std::string known;
  for (const auto& name : dialects.knownOptions()) known += (known.empty() ? "" : ", ") + name;
  return kovrin::Error::make("unknown engine option " + unknown.front() + " (known: " + known + ")");
}

}  // namespace migrate
