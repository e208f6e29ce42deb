// What the PostgreSQL lock strategies share: two session advisory locks (engine/locker.h),
// taken in the same order by every run and released in the other, so two runs never wait for
// each other crosswise; a wait that names the holder now and then and ends on the deadline or
// the stop. The strategies differ in how they take and release one key.
#pragma once

#include <string>

#include "engine/locker.h"
#include "engine/postgres/pg_context.h"

namespace kovrin::postgres {

// The keys of one version table: from the names as the connection string gives them, and
// from the database's own name (the same for every form of connection string); equal keys
// are taken once.
struct LockKeys {
  std::string first;
  std::string second;
};

// The end of failures that a pooler moving clients between server connections explains.
extern const char* const kPoolerMovesClients;

class AdvisoryLocker : public Locker {
 public:
  Error lock(LockDeadline deadline) final;
  std::optional<LockHolder> holder() const final;
  std::vector<DriverStatement> lockStatements() const final;
  // Both strategies release the keys in the other order than they took them.
  std::vector<DriverStatement> unlockStatements() const final;

 protected:
  AdvisoryLocker(Context& context, LockKeys keys) : ctx_(context), keys_(std::move(keys)) {}

  // The statement that takes `key`, waiting for it.
  virtual Statement lockStatement(const std::string& key) const = 0;
  // The server connection that took the key, from the lock statement's answer; empty when
  // the strategy does not track it.
  virtual std::string pidOf(const Reply&) const { return ""; }
  // After both keys were taken; a failure releases them again.
  virtual Error checkTaken() { return {}; }
  // Releases one key; `sent` turns false when the statement itself failed.
  virtual Error releaseKey(const std::string& key, const std::string& pid, bool& sent) = 0;
  // What one unlock's answer means: released, not held (false), or a failed statement.
  Error releaseAnswer(const Reply& answer, bool& sent) const;
  bool twoKeys() const { return keys_.second != keys_.first; }
  // The keys in the order they are taken: equal keys are taken once.
  std::vector<std::string> keysInOrder() const;
  static Statement unlockStatement(const std::string& key);
  // A connection given up took the session's locks with it: nothing is left to release.
  Error releasedWithTheConnection();

  Context& ctx_;
  LockKeys keys_;
  bool locked_ = false;
  std::string firstPid_, secondPid_;  // the server connections that took the keys

 private:
  Error takeKey(const std::string& key, LockDeadline deadline, std::string& pid);
};

}  // namespace kovrin::postgres
