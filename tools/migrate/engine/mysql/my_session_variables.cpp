/*
 * Sorts a connection-string value into number or string and builds the SET SESSION text to match:
 * a number goes into the text itself, a string leaves a placeholder.
 */
#include "engine/mysql/my_session_variables.h"

#include <algorithm>
#include <cctype>

namespace kovrin::mysql {

namespace {

bool isNumber(std::string_view v) {
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  // After one sign is dropped, "-2.5" and ".5" pass; "1.2.3", "1e5", "+" and "-." do not.
  return !v.empty() &&
         std::all_of(v.begin(), v.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }) &&
         std::count(v.begin(), v.end(), '.') <= 1 && v != ".";
}

}  // namespace

SessionVariable sessionVariable(const std::string& name, std::string_view v) {
  if (isNumber(v)) return {name, std::string(v), true};
  // The size check keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return {name, std::string(v), false};
}

std::string setSessionStatement(const SessionVariable& v) {
  return "SET SESSION " + v.name + " = " + (v.number ? v.value : "?");
}

}  // namespace kovrin::mysql
