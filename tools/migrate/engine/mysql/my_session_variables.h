// Session variables that a MySQL connection string sets with parameters of its own.
#pragma once

#include <string>
#include <string_view>

namespace kovrin::mysql {

// A session variable from the connection string. A string value is never part of a
// statement's text: the connection sends it as a parameter.
struct SessionVariable {
  std::string name;     // letters, digits and '_'
  std::string value;    // as written, without the single quotes around it
  bool number = false;  // digits with an optional sign and one point: sent as they are
};

// Numbers stay numbers; a value written in single quotes loses them (it is a string either
// way); anything else is a string.
SessionVariable sessionVariable(const std::string& name, std::string_view value);

// "SET SESSION name = ?" for a string, sent with the value as its parameter;
// "SET SESSION name = 2.5" for a number.
std::string setSessionStatement(const SessionVariable& variable);

}  // namespace kovrin::mysql
