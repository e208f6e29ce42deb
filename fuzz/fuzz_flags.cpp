// The flag parser over arbitrary argument lists: the input is the arguments, separated by
// NUL bytes. The parser must not crash, and what it reports must fit what it was given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/migrate/argument_secret.h"
#include "cmd/migrate/flags.h"
#include "fuzz_check.h"

namespace {

std::vector<std::string> splitArguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size && args.size() <= 64; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  return args;
}

bool isTail(const std::vector<std::string>& tail, const std::vector<std::string>& args) {
  if (tail.size() > args.size()) return false;
  return std::equal(tail.begin(), tail.end(), args.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto args = splitArguments(data, size);
  std::string driver, dsn;
  bool verbose = true;
  cli::FlagSet flags;
  flags.defineString("driver", &driver, "postgres", "Database driver: postgres | mysql");
  flags.defineString("dsn", &dsn, "", "Database DSN. URL scheme (postgres:// | mysql://) is auto-prepended if absent.");
  flags.defineSwitch("v", &verbose, "Verbose logging");
  FUZZ_CHECK(!verbose && driver == "postgres" && dsn.empty(), "defining a flag sets its default");

  switch (flags.parse(args)) {
    case cli::FlagSet::Outcome::parsed:
      // The positional arguments are what follows the flags, unchanged.
      FUZZ_CHECK(isTail(flags.positional(), args), "positional arguments are a tail of the arguments");
      // Blanking a connection string's password keeps the argument's length and only
      // turns characters into 'x'.
      for (size_t index : flags.valueIndexes("dsn")) {
        FUZZ_CHECK(index < args.size(), "a value's argument is one of the arguments");
        std::vector<char> memory(args[index].c_str(), args[index].c_str() + args[index].size() + 1);
        cli::blankPassword(memory.data());
        const std::string blanked(memory.data());
        FUZZ_CHECK(blanked.size() == std::string(args[index].c_str()).size(), "blanking keeps the length");
        for (size_t i = 0; i < blanked.size(); ++i)
          FUZZ_CHECK(blanked[i] == args[index][i] || blanked[i] == 'x', "blanking only writes 'x'");
      }
      break;
    case cli::FlagSet::Outcome::failed:
      FUZZ_CHECK(!flags.failure().empty(), "a failure is described");
      // Names are shown as written, so only arguments without line breaks give one line.
      if (std::none_of(args.begin(), args.end(),
                       [](const std::string& a) { return a.find('\n') != std::string::npos; }))
        FUZZ_CHECK(flags.failure().find('\n') == std::string::npos, "a failure is one line");
      break;
    case cli::FlagSet::Outcome::help:
      break;
  }
  FUZZ_CHECK(!flags.defaults().empty(), "the flag list is printable after any parse");
  return 0;
}
