// The program as a process: what other local users see of its arguments, what a full
// output device or a closed pipe does to a report and to logged lines, what a terminal on
// standard error shows, and what a probe does while another run holds the lock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "support/driver_fixture.h"
#include "support/embedded_set.h"
#include "support/server_major.h"
#include "support/server_url.h"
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
  for (const std::string& command :
       {std::string("up"), std::string("version"), std::string("down"), "force " + kovrin::testing::newest()}) {
    ShellRun run = shell(toolCommand(db, command) + " >/dev/full");
    EXPECT_EQ(run.status, 1) << command << ": " << run.err;
    EXPECT_TRUE(contains(run.err, "can't write the report to standard output: No space left on device\n"))
        << command << ": " << run.err;
  }
}

// A reader that has gone (`version | head -c0`): the report cannot be written, which fails the
// command with its message and status 1 instead of a death by SIGPIPE.
TEST_P(ProgramProcess, AReportToAClosedPipeFailsWithStatusOne) {
  ScratchDatabase db(GetParam());
  for (const std::vector<std::string>& command : {std::vector<std::string>{"up"}, {"version"}}) {
    ToolProcess process(db, command, kovrin::testing::ClosedPipe::standardOutput);
    auto run = process.wait(120);
    EXPECT_EQ(run.status, 1) << command[0] << ": " << run.err;
    EXPECT_TRUE(contains(run.err, "can't write the report to standard output: Broken pipe\n"))
        << command[0] << ": " << run.err;
  }
  EXPECT_EQ(db.migrate({"version"}).out, "version=" + kovrin::testing::newest() + " dirty=false\n");
}

// Standard error a pipe that closes (`up 2>&1 | head -1`): the lines that cannot be written are
// lost, and the run goes on to the end (the ignored count is logged before the first step).
TEST_P(ProgramProcess, ALogLineToAClosedPipeNeverStopsARun) {
  ScratchDatabase db(GetParam());
  ToolProcess process(db, {"up", "5"}, kovrin::testing::ClosedPipe::standardError);
  auto run = process.wait(600);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
  EXPECT_EQ(db.migrate({"version"}).out, "version=" + kovrin::testing::newest() + " dirty=false\n");
}

// The version table exists, so opening takes no lock: a probe and an up with nothing to do
// answer at once while another session holds the lock (a run that waited for it at opening
// would outlast the bound: PostgreSQL waits there without limit, MySQL 10 seconds).
TEST_P(ProgramProcess, VersionAndANoOpUpAnswerWhileAnotherSessionHoldsTheLock) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"up"}, "", 600).status, 0);
  HeldConnection holder(db);
  const std::string key = kovrin::testing::expectedLockKey(db);
  const bool postgres = GetParam() == Dialect::postgres;
  holder.exec(postgres ? "SELECT pg_advisory_lock(" + key + ")" : "SELECT GET_LOCK('" + key + "', 0)");
  constexpr int kAtOnce = 2;  // seconds
  auto version = db.migrate({"version"}, "", kAtOnce);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "version=" + kovrin::testing::newest() + " dirty=false\n");
  auto up = db.migrate({"up"}, "", kAtOnce);
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
}

// While a run waits on the version table, its command line shows no password, nor the TLS
// key's password (sslpassword=).
TEST_P(ProgramProcess, TheCommandLineShowsNoPasswordWhileARunWaits) {
  ScratchDatabase db(GetParam());
  ASSERT_EQ(db.migrate({"force", "2003"}).status, 0);
  std::string dsn = db.dsn();
  const std::string user = "kv_argv_" + db.name().substr(db.name().size() > 16 ? db.name().size() - 16 : 0);
  if (GetParam() == Dialect::postgres) {
    auto server = kovrin::testing::pgTestServer();
    server.password = kPassword;
    // The TLS key's password is a secret too (libpq ignores it without TLS).
    dsn = server.forDatabase(db.name(), std::string("sslpassword=") + kKeyPassword);
  } else {
    db.exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + kPassword + "'");
    db.exec("GRANT ALL ON `" + db.name() + "`.* TO '" + user + "'@'%'");
    dsn = "mysql://" + user + ":" + kPassword + "@" +
          kovrin::testing::parseMysqlDsn(db.mysqlServer()).location(db.name());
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
  // "up <version> <file name>": the first two versions and the last two.
  const auto last = kovrin::testing::lastVersions(2);
  for (const int64_t version : {int64_t{1}, int64_t{2}, last[0], last[1]}) {
    char line[32];
    std::snprintf(line, sizeof line, "up %lld %05lld_", static_cast<long long>(version),
                  static_cast<long long>(version));
    EXPECT_TRUE(contains(shown, line)) << shown;
  }
  const std::string newest = kovrin::testing::newest();
  EXPECT_TRUE(std::regex_search(shown, std::regex("up " + newest + R"( [0-9]+_[a-z0-9_]+\.up\.sql: started)")))
      << shown;
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("up " + newest + R"( [0-9]+_[a-z0-9_]+\.up\.sql: done in [0-9]+\.[0-9]{3}s)")))
      << shown;
  EXPECT_TRUE(contains(shown, "schema_migrations: version=" + newest + " dirty=false")) << shown;

  ASSERT_EQ(db.migrate({"down"}).status, 0);
  auto plain = db.migrate({"up"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(kovrin::testing::withoutStartupNotice(db, plain.err), "");
  EXPECT_EQ(plain.out, "schema_migrations: version=" + kovrin::testing::newest() + " dirty=false\n");
}

// A run that waits for the database lock says so on a terminal, after a few seconds.
TEST_P(ProgramProcess, ALockWaitShowsOnATerminal) {
  ScratchDatabase db(GetParam());
  HeldConnection holder(db);
  const std::string key = kovrin::testing::expectedLockKey(db);
  const bool postgres = GetParam() == Dialect::postgres;
  holder.exec(postgres ? "SELECT pg_advisory_lock(" + key + ")" : "SELECT GET_LOCK('" + key + "', 0)");
  // Released as soon as the terminal shows the wait (MySQL's wait at opening ends after 10
  // seconds; the line comes before that).
  const std::string typescript = testing::TempDir() + "kv_typescript_wait_" + std::to_string(::getpid());
  std::remove(typescript.c_str());
  std::thread release([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           readFile(typescript).find("waiting for the database lock") == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.exec(postgres ? "SELECT pg_advisory_unlock(" + key + ")" : "SELECT RELEASE_LOCK('" + key + "')");
  });
  // -f: the typescript is written as the output comes.
  ShellRun onTerminal =
      shell("script -qfec " + shellWord(toolCommand(db, "version")) + " " + shellWord(typescript) + " >/dev/null");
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
