// The test servers named in a file: with KOVRIN_TEST_ENV_FILE set, its KEY=VALUE lines are put
// into this process's environment before any test runs (a line with an empty value removes
// the variable). A test fixture that starts a server on a free port writes that file, since
// the port is known only once the server runs.
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

const bool kLoaded = [] {
  const char* path = std::getenv("KOVRIN_TEST_ENV_FILE");
  if (!path || !*path) return false;
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read KOVRIN_TEST_ENV_FILE ") + path);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
  return true;
}();

}  // namespace
