// An engine option (a connection-string parameter named "x-..."), declared once: its name,
// how its value is written, its default and meaning as the documents show them, and what it
// sets. The refusal of unknown options, the option table in README.md and the manual page,
// and each dialect's reading of its options all derive from these declarations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/shared/text_codec.h"

namespace kovrin {

struct Dialect;

// How a value is written; a boolean or a number is read before the option sees it, and a bad
// one is refused in the dialect's words (Dialect::badValue).
enum class OptionForm { text, boolean, number };

struct OptionInfo {
  std::string_view name;         // "x-..."
  OptionForm form;               //
  std::string_view placeholder;  // the value in the documents' synopsis ("name", "ms", "bool")
  std::string_view byDefault;    // the default as the documents show it
  std::string_view meaning;      // what it does; `backquoted` words are names and values
};

// A value as its form reads it: `text` always, `on` for a boolean, `number` for a number.
struct OptionValue {
  std::string_view text;
  bool on = false;
  int64_t number = 0;
};

template <class Target>
struct Option {
  OptionInfo info;
  // Sets the value on `into`; a failure is the refusal in full.
  Error (*set)(const OptionValue& value, Target& into);
};

// The value of `name` that counts: the last one given; empty when absent (an empty value is
// the default too).
std::string optionText(const std::vector<codec::QueryParam>& given, std::string_view name);

// Reads a value of `info`'s form; a bad boolean or number is refused in `dialect`'s words.
Result<OptionValue> readOptionValue(const OptionInfo& info, std::string_view text, const Dialect& dialect);

// Sets every declared option that `given` carries on `into`, in declaration order; the first
// refusal ends it. Parameters nobody declared are left alone (the session refuses those).
template <class Target>
Error applyOptions(std::span<const Option<Target>* const> declared, const std::vector<codec::QueryParam>& given,
                   const Dialect& dialect, Target& into) {
  for (const Option<Target>* option : declared) {
    const std::string text = optionText(given, option->info.name);
    if (text.empty()) continue;
    auto value = readOptionValue(option->info, text, dialect);
    if (!value.ok()) return value.error;
    if (Error refused = option->set(value.value, into)) return refused;
  }
  return {};
}

// The documents' view of a list of declarations.
template <class Target>
std::vector<const OptionInfo*> optionInfos(std::span<const Option<Target>* const> declared) {
  std::vector<const OptionInfo*> infos;
  for (const Option<Target>* option : declared) infos.push_back(&option->info);
  return infos;
}

}  // namespace kovrin
