// Helpers for the reliability tests: tool processes that run in the background and can
// be killed, server connections that hold locks while a run waits, and the server's view
// of the tool's connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_db.h"

namespace reliability {

using kovrin::testing::Dialect;
using kovrin::testing::ScratchDatabase;
using kovrin::testing::ToolRun;

// One kovrin-migrate process, started at construction. Its output goes to files, so it
// never blocks on a full pipe; wait() collects it.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args);
  ToolProcess(const ScratchDatabase& db, const std::vector<std::string>& command, const std::string& query = "");
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void kill(int signal);
  // Waits at most timeoutSeconds; a process still running then is killed and reported
  // with timedOut set.
  ToolRun wait(int timeoutSeconds);
  bool timedOut() const { return timedOut_; }

 private:
  void start(const std::vector<std::string>& args);
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool timedOut_ = false;
  int status_ = 0;
  std::string outPath_, errPath_;
};

// A connection of its own to a scratch database, kept open for its lifetime: for holding
// table locks while a run blocks on them.
class HeldConnection {
 public:
  explicit HeldConnection(const ScratchDatabase& db);
  ~HeldConnection();
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  void exec(const std::string& sql);
  const std::string& sessionId() const { return sessionId_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string sessionId_;
};

// Sessions are named as the server names them: PostgreSQL backend pid, MySQL thread id.
enum class Wait {
  tableLock,  // a table or metadata lock that another session holds
  toolLock,   // the database lock by which runs exclude each other
};
// The session connected to `db` that waits for such a lock, or empty.
std::string blockedSession(const ScratchDatabase& db, Wait what);
// The sessions connected to `db`, except `except` and the one asking.
std::vector<std::string> otherSessions(const ScratchDatabase& db, const std::string& except);
// Ends a session from outside, as a server administrator would.
void killSession(const ScratchDatabase& db, const std::string& session);

// Polls `condition` every 100 ms for at most `seconds`; true when it held.
template <class Condition>
bool eventually(double seconds, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The version table's row as "version/dirty", or "none".
std::string versionRow(const ScratchDatabase& db);
// Row counts of every table of the database, as "table=count" lines.
std::string rowCounts(const ScratchDatabase& db);

// Standard error without the logger's date and time in front of each line.
std::string withoutLogPrefix(const std::string& err);

// The tool's report after a successful up or down.
std::string versionReport(long long version, bool dirty);

// Steps `db` down from where it is to `target` with `down 1`, forcing past the MySQL
// down files that are empty (their step fails and leaves the version below dirty).
void stepDownTo(const ScratchDatabase& db, long long target);

// A new ScratchDatabase brought up with one `up` run; throws when that fails.
std::unique_ptr<ScratchDatabase> migratedDatabase(Dialect dialect);

}  // namespace reliability
