// The test servers named in files: with KOVRIN_TEST_ENV_FILE set (one path, or several
// separated by ':'), their KEY=VALUE lines are put into this process's environment before any
// test runs (a line with an empty value removes the variable). The CTest fixture that starts
// a set of servers on free ports writes such a file (scripts/servers.sh start --env-file),
// since the ports are known only once the servers run.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

const bool kLoaded = [] {
  const char* paths = std::getenv("KOVRIN_TEST_ENV_FILE");
  if (!paths || !*paths) return false;
  std::stringstream list(paths);
  for (std::string path; std::getline(list, path, ':');) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the test servers' env file " + path + " (KOVRIN_TEST_ENV_FILE)");
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
  }
  return true;
}();

}  // namespace
