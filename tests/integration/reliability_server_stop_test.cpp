// The server going away under a run: shut down, or killed outright, while a step waits
// inside its text. The test stops servers that the other tests do not use: its own set,
// which a fixture starts (scripts/servers.sh), and which it starts again itself.
// The run has to end soon with a failed command and a message; after a restart the step
// is still marked dirty, and on PostgreSQL nothing of its text is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/reliability_support.h"

#ifndef KOVRIN_TEST_SOURCE_DIR
#define KOVRIN_TEST_SOURCE_DIR "tests"
#endif

namespace reliability {
namespace {

constexpr int kEndSeconds = 60;

// The set's servers as scripts/servers.sh keeps them in its directory.
class StoppableServer {
 public:
  explicit StoppableServer(Dialect d) : dialect_(d) {
    const char* dir = std::getenv("KOVRIN_TEST_SERVERS_DIR");
    if (!dir || !*dir) throw std::runtime_error("KOVRIN_TEST_SERVERS_DIR is not set: no servers of this test's own");
    dir_ = dir;
  }

  void signal(int sig) const {
    const pid_t pid = serverPid();
    if (pid <= 0) throw std::runtime_error("no server pid");
    ::kill(pid, sig);
  }

  bool waitStopped() const {
    const pid_t pid = serverPid();
    return eventually(kEndSeconds, [&] { return pid <= 0 || ::kill(pid, 0) != 0; });
  }

  // Starts the server again from its data, on its port.
  void start() const {
    const std::string command = "bash " + std::string(KOVRIN_TEST_SOURCE_DIR) + "/../scripts/servers.sh start --dir " +
                                dir_ + (dialect_ == Dialect::postgres ? " postgres" : " mysql") + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
  }

 private:
  pid_t serverPid() const {
    std::ifstream in(dialect_ == Dialect::postgres ? dir_ + "/pg/postmaster.pid" : dir_ + "/mysql.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  Dialect dialect_;
  std::string dir_;
};

struct StopCase {
  const char* name;
  int signal;
};

// PostgreSQL: SIGINT is a fast shutdown; MariaDB: SIGTERM is a shutdown.
std::vector<StopCase> stopCases(Dialect d) {
  if (d == Dialect::postgres) return {{"shut down", SIGINT}, {"killed", SIGKILL}};
  return {{"shut down", SIGTERM}, {"killed", SIGKILL}};
}

void lockSettingsTable(HeldConnection& holder, Dialect d) {
  if (d == Dialect::postgres) {
    holder.exec("BEGIN");
    holder.exec("LOCK TABLE \"system\" IN ACCESS EXCLUSIVE MODE");
  } else {
    holder.exec("LOCK TABLES `system` WRITE");
  }
}

class ReliabilityServerStop : public ::testing::TestWithParam<Dialect> {};

TEST_P(ReliabilityServerStop, ARunWhoseServerGoesAwayFailsSoonAndLeavesTheStepDirty) {
  const Dialect dialect = GetParam();
  const StoppableServer server(dialect);
  for (const StopCase& c : stopCases(dialect)) {
    SCOPED_TRACE(c.name);
    auto db = migratedDatabase(dialect);
    stepDownTo(*db, 2120);
    const std::string before = db->schemaSnapshot();
    if (dialect == Dialect::postgres) testServerRow(*db);  // the server's major, asked while it runs
    {
      HeldConnection holder(*db);
      lockSettingsTable(holder, dialect);
      ToolProcess run(*db, {"up"});
      ASSERT_TRUE(eventually(kEndSeconds, [&] { return !blockedSession(*db, Wait::tableLock).empty(); }))
          << "up did not block in step 2121";
      server.signal(c.signal);
      auto ended = run.wait(kEndSeconds);
      EXPECT_FALSE(run.timedOut()) << "the run did not end after its server went away";
      EXPECT_EQ(ended.status, 1) << ended.err;
      EXPECT_EQ(ended.out, "");
      // The session ended under the text: its outcome is unknown to the run.
      EXPECT_EQ(withoutLogPrefix(withoutStartupNotice(*db, ended.err))
                    .rfind("up: the connection ended with the migration text in flight: its outcome is unknown", 0),
                0u)
          << ended.err;
      ASSERT_TRUE(server.waitStopped());
    }

    // With the server down, opening fails at once.
    auto refused = db->migrate({"version"}, "", kEndSeconds);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(withoutLogPrefix(refused.err).rfind("[Migrate] database error: failed to open database: ", 0), 0u)
        << refused.err;

    server.start();
    EXPECT_EQ(versionRow(*db), "2121/true");
    if (dialect == Dialect::postgres) {
      EXPECT_EQ(db->schemaSnapshot(), before) << "2121 left part of its text behind";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, ReliabilityServerStop, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const ::testing::TestParamInfo<Dialect>& info) { return dialectName(info.param); });

}  // namespace
}  // namespace reliability
