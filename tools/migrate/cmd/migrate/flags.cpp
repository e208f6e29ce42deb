/*
 * Turns an argument list into values written straight into the caller's variables, and renders the
 * same definitions as usage text. Flags must be defined before parse(), which looks names up among
 * them and writes through the stored pointers, so those variables have to outlive the parsing.
 * What follows the flags is kept as positional words. A refusal goes through fail(), which keeps
 * its line for failure(); flags read before it stay written.
 */
#include "cmd/migrate/flags.h"

#include <algorithm>

#include "cmd/migrate/quote.h"
#include "engine/shared/redact.h"
#include "engine/shared/text_codec.h"

namespace cli {

bool parseBoolWord(const std::string& word, bool& value) {
  // An unknown word leaves `value` as it was.
  auto on = kovrin::codec::boolWord(word);
  if (on) value = *on;
  return on.has_value();
}

void FlagSet::defineString(const std::string& name, std::string* target, const std::string& defaultValue,
                           const std::string& help) {
  *target = defaultValue;
  // One of the two pointers is set and the other null; that is how parsing and listing tell a
  // valued flag from a switch.
  flags_.push_back({name, help, defaultValue, target, nullptr});
}

void FlagSet::defineSwitch(const std::string& name, bool* target, const std::string& help) {
  *target = false;
  flags_.push_back({name, help, "false", nullptr, target});
}

FlagSet::Flag* FlagSet::find(const std::string& name) {
  // The pointer reaches into flags_, so defining another flag may invalidate it.
  for (Flag& flag : flags_)
    if (flag.name == name) return &flag;
  return nullptr;
}

bool FlagSet::defines(std::string_view name) const {
  return std::any_of(flags_.begin(), flags_.end(), [&](const Flag& flag) { return flag.name == name; });
}

FlagSet::Outcome FlagSet::fail(std::string line) {
  failure_ = std::move(line);
  return Outcome::failed;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a positional word and ends the flags too.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    // The argument may carry a connection string: never echo its password.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + kovrin::redactSecrets(arg));

    std::string value;
    bool hasValue = false;
    // Split at the first '=': "-dsn=a?b=c" gives the name "dsn" and the value "a?b=c".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* flag = find(name);
    if (!flag) {
      // Reached after the lookup, so a defined flag named "help" or "h" would win.
      if (name == "help" || name == "h") return Outcome::help;
      return fail("flag provided but not defined: -" + name);
    }
    // A switch doesn't take the next argument: in "-v false" the word "false" becomes the first
    // positional one.
    if (flag->on) {
      bool on = true;
      if (hasValue && !parseBoolWord(value, on))
        return fail("invalid boolean value " + quoteArgument(value) + " for -" + name + ": parse error");
      *flag->on = on;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      // The next argument is the value even when it starts with a dash.
      value = args[++i];
    }
    *flag->text = value;
    // `i` is now at the argument holding the value: 0 for "-dsn=x", 1 for "-dsn" "x". A repeated
    // flag keeps its last value but records each index.
    valueIndexes_[name].push_back(i);
  }
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::parsed;
}

std::vector<size_t> FlagSet::valueIndexes(const std::string& name) const {
  auto it = valueIndexes_.find(name);
  if (it == valueIndexes_.end()) return {};
  return it->second;
}

std::string FlagSet::defaults() const {
  std::vector<const Flag*> all;
  for (const Flag& flag : flags_) all.push_back(&flag);
  return listed(all);
}

std::string FlagSet::defaults(const std::vector<std::string_view>& names) const {
  std::vector<const Flag*> chosen;
  for (const Flag& flag : flags_)
    if (std::find(names.begin(), names.end(), flag.name) != names.end()) chosen.push_back(&flag);
  return listed(chosen);
}

std::string FlagSet::synopsis(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name != name) continue;
    if (flag.on != nullptr) return "-" + flag.name;  // a switch
    std::string words = "value";
    // "Output of version, status and plan: text | json" becomes "text|json"; without such a list
    // the word stays "value".
    if (auto colon = flag.help.rfind(": ");
        colon != std::string::npos && flag.help.find(" | ", colon) != std::string::npos) {
      words.clear();
      for (char c : flag.help.substr(colon + 2))
        if (c != ' ') words += c;
    }
    return "-" + flag.name + "=<" + words + ">";
  }
  return "-" + std::string(name);
}

std::string FlagSet::listed(const std::vector<const Flag*>& flags) {
  std::vector<const Flag*> sorted = flags;
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* flag : sorted) {
    out += "  -" + flag->name;
    if (flag->on != nullptr) {
      // A one-letter switch has its help on the same line; any other flag has it below its name.
      out += (flag->name.size() == 1 ? "\t" : "\n    \t") + flag->help + "\n";
      continue;
    }
    out += " string\n    \t" + flag->help;
    if (!flag->defaultValue.empty()) out += " (default " + quote(flag->defaultValue) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace cli
