// The program as a process: what other local users see of its arguments, what a full
// output device does to a report, and what a terminal on standard error shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "support/driver_fixture.h"
#include "support/tool_process.h"
#include "support/transcript.h"

namespace driver_testing {
namespace {

using kovrin::testing::HeldConnection;
using kovrin::testing::ToolProcess;

constexpr const char* kPassword = "Pa55w0rdZq";
constexpr const char* kKeyPassword = "K3yPa55Zq";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string binary() {
  const char* env = std::getenv("KOVRIN_MIGRATE_BIN");
  return env && *env ? env : KOVRIN_MIGRATE_DEFAULT_BIN;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Single quotes for /bin/sh.
std::string shellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ShellRun {
  int status = -1;
  std::string err;
};

// Runs `command` through /bin/sh with standard error in a file.
ShellRun shell(const std::string& command) {
  const std::string errPath = testing::TempDir() + "kv_shell_err_" + std::to_string(::getpid());
  const int raw = std::system((command + " 2>" + shellWord(errPath) + " </dev/null").c_str());
  ShellRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(errPath)};
  std::remove(errPath.c_str());
  return run;
}

std::string toolCommand(const ScratchDatabase& db, const std::string& command) {
  return shellWord(binary()) + " " + shellWord(std::string("-driver=") + kovrin::testing::dialectName(db.dialect())) +
         " " + shellWord("-dsn=" + db.dsn()) + " " + command;
}

class ProgramProcess : public DialectTest {};

TEST_P(ProgramProcess, AReportWrittenToAFullDeviceFailsWithStatusOne) {
  ScratchDatabase db(GetParam());
  for (const std::string command : {"up", "version", "down", "force 2131"}) {
    ShellRun run = shell(toolCommand(db, command) + " >/dev/full");
    EXPECT_EQ(run.status, 1) << command << ": " << run.err;
    EXPECT_TRUE(contains(run.err, "can't write the report to standard output: No space left on device\n"))
        << command << ": " << run.err;
  }
}

// While a run waits on the version table, its command line shows no password, nor the TLS
// key's password (sslpassword=).
TEST_P(ProgramProcess, TheCommandLineShowsNoPasswordWhileARunWaits) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"force", "2003"}).status, 0);
  std::string dsn = db.dsn();
  const std::string user = "kv_argv_" + db.name().substr(db.name().size() > 16 ? db.name().size() - 16 : 0);
  if (GetParam() == Dialect::postgres) {
    dsn.insert(dsn.find('@'), std::string(":") + kPassword);
    // The TLS key's password is a secret too (libpq ignores it without TLS).
    dsn += std::string(dsn.find('?') == std::string::npos ? "?" : "&") + "sslpassword=" + kKeyPassword;
  } else {
    db.exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + kPassword + "'");
    db.exec("GRANT ALL ON `" + db.name() + "`.* TO '" + user + "'@'%'");
    dsn = "mysql://" + user + ":" + kPassword + dsn.substr(dsn.find('@'));
  }
  std::string cmdline;
  {
    HeldConnection holder(db);
    if (GetParam() == Dialect::postgres) {
      holder.exec("BEGIN");
      holder.exec("LOCK TABLE schema_migrations IN ACCESS EXCLUSIVE MODE");
    } else {
      holder.exec("LOCK TABLES schema_migrations WRITE");
    }
    ToolProcess run({std::string("-driver=") + kovrin::testing::dialectName(GetParam()), "-dsn", dsn, "version"});
    for (int i = 0; i < 200 && !contains(cmdline, "xxxxx"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cmdline = readFile("/proc/" + std::to_string(run.pid()) + "/cmdline");
    }
    EXPECT_TRUE(run.running());
    EXPECT_FALSE(contains(cmdline, kPassword)) << cmdline;
    EXPECT_TRUE(contains(cmdline, std::string(":xxxxxxxxxx@"))) << cmdline;
    if (GetParam() == Dialect::postgres) {
      EXPECT_FALSE(contains(cmdline, kKeyPassword)) << cmdline;
      EXPECT_TRUE(contains(cmdline, "sslpassword=" + std::string(std::strlen(kKeyPassword), 'x'))) << cmdline;
    }
    if (GetParam() == Dialect::postgres)
      holder.exec("COMMIT");
    else
      holder.exec("UNLOCK TABLES");
    auto done = run.wait(60);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "version=2003 dirty=false\n");
  }
  if (GetParam() == Dialect::mysql) db.exec("DROP USER '" + user + "'@'%'");
}

// Through a pseudo-terminal (script(1)) each step shows a line as it starts and as it
// ends; with standard error in a file the same run shows none.
TEST_P(ProgramProcess, StepsShowOnATerminalOnly) {
  ScratchDatabase db(GetParam());
  const std::string typescript = testing::TempDir() + "kv_typescript_" + std::to_string(::getpid());
  ShellRun onTerminal =
      shell("script -qec " + shellWord(toolCommand(db, "up")) + " " + shellWord(typescript) + " >/dev/null");
  const std::string shown = readFile(typescript);
  std::remove(typescript.c_str());
  EXPECT_EQ(onTerminal.status, 0) << shown;
  for (const std::string line : {"up 1 00001_", "up 2 00002_", "up 2130 02130_", "up 2131 02131_"}) {
    EXPECT_TRUE(contains(shown, line)) << shown;
  }
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(up 2131 [0-9]+_[a-z0-9_]+\.up\.sql: started)"))) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(up 2131 [0-9]+_[a-z0-9_]+\.up\.sql: done in [0-9]+\.[0-9]{3}s)")))
      << shown;
  EXPECT_TRUE(contains(shown, "schema_migrations: version=2131 dirty=false")) << shown;

  ASSERT_EQ(db.migrate({"down"}).status, 0);
  auto plain = db.migrate({"up"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "schema_migrations: version=2131 dirty=false\n");
}

// A run that waits for the database lock says so on a terminal, after a few seconds.
TEST_P(ProgramProcess, ALockWaitShowsOnATerminal) {
  ScratchDatabase db(GetParam());
  HeldConnection holder(db);
  const std::string key = kovrin::testing::expectedLockKey(db);
  const bool postgres = GetParam() == Dialect::postgres;
  holder.exec(postgres ? "SELECT pg_advisory_lock(" + key + ")" : "SELECT GET_LOCK('" + key + "', 0)");
  // Released while the run waits (MySQL's wait at opening ends after 10 seconds).
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    holder.exec(postgres ? "SELECT pg_advisory_unlock(" + key + ")" : "SELECT RELEASE_LOCK('" + key + "')");
  });
  const std::string typescript = testing::TempDir() + "kv_typescript_wait_" + std::to_string(::getpid());
  ShellRun onTerminal =
      shell("script -qec " + shellWord(toolCommand(db, "version")) + " " + shellWord(typescript) + " >/dev/null");
  release.join();
  const std::string shown = readFile(typescript);
  std::remove(typescript.c_str());
  EXPECT_EQ(onTerminal.status, 0) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(waiting for the database lock \([0-9]+s so far\))"))) << shown;
}

INSTANTIATE_TEST_SUITE_P(Dialects, ProgramProcess, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         dialectParamName);

}  // namespace
}  // namespace driver_testing
