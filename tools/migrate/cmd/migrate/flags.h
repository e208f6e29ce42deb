// A small command-line flag parser: "-name=value", "-name value", switches written
// "-name" or "-name=<bool word>", one or two dashes; parsing stops at the first
// argument that is not a flag, or after a lone "--".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class FlagSet {
 public:
  void defineString(const std::string& name, std::string* target, const std::string& defaultValue,
                    const std::string& help);
  void defineSwitch(const std::string& name, bool* target, const std::string& help);

  enum class Outcome { parsed, help, failed };
  // On `failed`, failure() holds the one line that describes it (no line break).
  Outcome parse(const std::vector<std::string>& args);
  const std::string& failure() const { return failure_; }
  const std::vector<std::string>& positional() const { return positional_; }
  // The indexes of the arguments that carried a value of flag `name`, in order.
  std::vector<size_t> valueIndexes(const std::string& name) const;

  bool defines(std::string_view name) const;

  // The flag list as usage text shows it, flags in name order.
  std::string defaults() const;
  // The same for the flags named `names` only.
  std::string defaults(const std::vector<std::string_view>& names) const;
  // How a usage line shows a flag: "-exit-code", "-format=<text|json>" (the words its help
  // lists after ": " as "a | b"), "-dsn=<value>".
  std::string synopsis(std::string_view name) const;

 private:
  struct Flag {
    std::string name, help, defaultValue;
    std::string* text = nullptr;  // a flag with a value
    bool* on = nullptr;           // a switch
  };
  Flag* find(const std::string& name);
  static std::string listed(const std::vector<const Flag*>& flags);
  Outcome fail(std::string line);

  std::vector<Flag> flags_;
  std::vector<std::string> positional_;
  std::map<std::string, std::vector<size_t>> valueIndexes_;
  std::string failure_;
};

// The words a switch accepts: 1 t T TRUE true True, 0 f F FALSE false False.
bool parseBoolWord(const std::string& word, bool& value);

}  // namespace cli
