// The server going away under a run: shut down, or killed outright, while a step waits
// inside its text. The shared test servers must stay up for the other tests, so this test
// starts a private pair with scripts/servers.sh and points the scratch databases at it.
// The run has to end soon with a failed command and a message; after a restart the step
// is still marked dirty, and on PostgreSQL nothing of its text is left.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "support/reliability_support.h"

#ifndef KOVRIN_TEST_SOURCE_DIR
#define KOVRIN_TEST_SOURCE_DIR "tests"
#endif

namespace reliability {
namespace {

constexpr int kEndSeconds = 60;

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  close(fd);
  return ntohs(a.sin_port);
}

// A private PostgreSQL and MariaDB, named to the scratch databases through the environment
// for the lifetime of this object.
class PrivateServers {
 public:
  PrivateServers() {
    char dir[] = "/tmp/kovrin-reliability-servers.XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    chmod(dir_.c_str(), 0755);
    pgPort_ = freePort();
    myPort_ = freePort();
    for (const char* name : {"KOVRIN_TEST_PG_URL", "KOVRIN_TEST_MYSQL_DSN"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    try {
      start();
    } catch (...) {
      stop();  // the destructor does not run for a constructor that throws
      std::system(("rm -rf " + dir_).c_str());
      throw;
    }
  }
  ~PrivateServers() {
    stop();
    std::system(("rm -rf " + dir_).c_str());
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  void stop() { std::system((script() + " stop " + dir_ + " >/dev/null 2>&1").c_str()); }

  // Starts whatever is not running and names the servers in the environment.
  void start() {
    std::string lines = shellOutput(script() + " start " + dir_ + " " + std::to_string(pgPort_) + " " +
                                    std::to_string(myPort_) + " 2>&1");
    for (size_t at = 0; at < lines.size();) {
      size_t end = lines.find('\n', at);
      std::string line = lines.substr(at, end - at);
      at = end == std::string::npos ? lines.size() : end + 1;
      auto eq = line.find('=');
      if (eq != std::string::npos && line.rfind("KOVRIN_TEST_", 0) == 0)
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
  }

  void signal(Dialect d, int sig) {
    std::ifstream in(d == Dialect::postgres ? dir_ + "/pg/postmaster.pid" : dir_ + "/mysql.pid");
    pid_t pid = 0;
    in >> pid;
    if (pid <= 0) throw std::runtime_error("no server pid");
    ::kill(pid, sig);
  }

  // Waits until the server's process is gone.
  bool waitStopped(Dialect d) {
    std::ifstream in(d == Dialect::postgres ? dir_ + "/pg/postmaster.pid" : dir_ + "/mysql.pid");
    pid_t pid = 0;
    in >> pid;
    return eventually(kEndSeconds, [&] { return pid <= 0 || ::kill(pid, 0) != 0; });
  }

 private:
  static std::string script() { return std::string(KOVRIN_TEST_SOURCE_DIR) + "/../scripts/servers.sh"; }
  std::string dir_;
  int pgPort_ = 0, myPort_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct StopCase {
  const char* name;
  Dialect dialect;
  int signal;  // PostgreSQL: SIGINT is a fast shutdown; MariaDB: SIGTERM is a shutdown
};

const StopCase kStopCases[] = {
    {"postgres shut down", Dialect::postgres, SIGINT},
    {"postgres killed", Dialect::postgres, SIGKILL},
    {"mysql shut down", Dialect::mysql, SIGTERM},
    {"mysql killed", Dialect::mysql, SIGKILL},
};

void lockSettingsTable(HeldConnection& holder, Dialect d) {
  if (d == Dialect::postgres) {
    holder.exec("BEGIN");
    holder.exec("LOCK TABLE \"system\" IN ACCESS EXCLUSIVE MODE");
  } else {
    holder.exec("LOCK TABLES `system` WRITE");
  }
}

TEST(ReliabilityServerStop, ARunWhoseServerGoesAwayFailsSoonAndLeavesTheStepDirty) {
  PrivateServers servers;
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    auto db = migratedDatabase(c.dialect);
    stepDownTo(*db, 2120);
    const std::string before = db->schemaSnapshot();
    if (c.dialect == Dialect::postgres) testServerRow(*db);  // the server's major, asked while it runs
    {
      HeldConnection holder(*db);
      lockSettingsTable(holder, c.dialect);
      ToolProcess run(*db, {"up"});
      ASSERT_TRUE(eventually(kEndSeconds, [&] { return !blockedSession(*db, Wait::tableLock).empty(); }))
          << "up did not block in step 2121";
      servers.signal(c.dialect, c.signal);
      auto ended = run.wait(kEndSeconds);
      EXPECT_FALSE(run.timedOut()) << "the run did not end after its server went away";
      EXPECT_EQ(ended.status, 1) << ended.err;
      EXPECT_EQ(ended.out, "");
      // The session ended under the text: on PostgreSQL its outcome is unknown to the run.
      const char* start = c.dialect == Dialect::postgres
                              ? "up: the connection ended with the migration text in flight: its outcome is unknown"
                              : "up: migration failed";
      EXPECT_EQ(withoutLogPrefix(withoutStartupNotice(*db, ended.err)).rfind(start, 0), 0u) << ended.err;
      ASSERT_TRUE(servers.waitStopped(c.dialect));
    }

    // With the server down, opening fails at once.
    auto refused = db->migrate({"version"}, "", kEndSeconds);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(withoutLogPrefix(refused.err).rfind("[Migrate] database error: failed to open database: ", 0), 0u)
        << refused.err;

    servers.start();
    EXPECT_EQ(versionRow(*db), "2121/true");
    if (c.dialect == Dialect::postgres) {
      EXPECT_EQ(db->schemaSnapshot(), before) << "2121 left part of its text behind";
    }
  }
}

}  // namespace
}  // namespace reliability
