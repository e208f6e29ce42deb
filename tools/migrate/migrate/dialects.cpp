#include "migrate/dialects.h"

#include <algorithm>

#include "engine/shared/engine_options.h"

namespace migrate {

Dialects::Dialects(std::initializer_list<RegisteredDialect> registered) : registered_(registered) {
  for (const kovrin::OptionInfo* option : kovrin::engineOptionInfos()) knownOptions_.emplace_back(option->name);
  for (const RegisteredDialect& dialect : registered_)
    for (const kovrin::OptionInfo* option : dialect.description->options) knownOptions_.emplace_back(option->name);
  std::sort(knownOptions_.begin(), knownOptions_.end());
  knownOptions_.erase(std::unique(knownOptions_.begin(), knownOptions_.end()), knownOptions_.end());
}

const RegisteredDialect* Dialects::named(std::string_view word) const {
  for (const RegisteredDialect& dialect : registered_)
    if (dialect.description->word == word) return &dialect;
  return nullptr;
}

const RegisteredDialect* Dialects::ofScheme(std::string_view scheme) const {
  for (const RegisteredDialect& dialect : registered_)
    for (std::string_view own : dialect.description->schemes)
      if (own == scheme) return &dialect;
  return nullptr;
}

}  // namespace migrate
