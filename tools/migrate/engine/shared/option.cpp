/*
 * Picks option values out of the connection parameters and converts them to the form each option
 * declares. applyOptions calls optionText first and skips empty results, so readOptionValue gets
 * no empty text from it.
 */
#include "engine/shared/option.h"

#include "engine/shared/dialect.h"

namespace kovrin {

std::string optionText(const std::vector<codec::QueryParam>& given, std::string_view name) {
  std::string text;
  // No early exit, so the last one wins: 1 followed by 2 gives 2.
  for (const auto& param : given)
    if (param.key == name) text = param.value;
  return text;
}

Result<OptionValue> readOptionValue(const OptionInfo& info, std::string_view text, const Dialect& dialect) {
  // The value only views `text`, so the caller's string must live until the option's setter has
  // run.
  OptionValue value{text};
  switch (info.form) {
    case OptionForm::text:
      break;
    case OptionForm::boolean: {
      auto on = codec::parseBool(text);
      if (!on.ok()) return dialect.badValue(info, on.error);
      value.on = on.value;
      break;
    }
    case OptionForm::number: {
      auto number = codec::parseOptionInt(text);
      if (!number.ok()) return dialect.badValue(info, number.error);
      value.number = number.value;
      break;
    }
  }
  return value;
}

bool isEngineParameter(std::string_view key) { return key.substr(0, 2) == "x-"; }

std::vector<codec::QueryParam> engineParametersAmong(const std::vector<codec::QueryParam>& params) {
  std::vector<codec::QueryParam> options;
  for (const auto& param : params)
    if (isEngineParameter(param.key)) options.push_back(param);
  return options;
}

}  // namespace kovrin
