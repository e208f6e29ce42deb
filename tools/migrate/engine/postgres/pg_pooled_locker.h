// The database lock through a pooler that pins sessions (x-pooler=session): the same advisory
// locks, and proof that they stay where they were taken. The lock statement names the server
// connection that took each key and marks it with a token of the run; both keys must land on
// one connection; each version write confirms inside its transaction that it runs there; an
// unlock answered with false releases the lock left on that connection, or ends it while it is
// idle (never while it serves another client).
#pragma once

#include "engine/postgres/pg_advisory_locker.h"

namespace kovrin::postgres {

class PooledLocker : public AdvisoryLocker {
 public:
  // `token` (engine/shared/lease.h randomToken) marks the server connection that takes the lock.
  PooledLocker(Context& context, LockKeys keys, std::string token);
  Error unlock() override;
  Error confirmHeld() override;
  std::vector<DriverStatement> confirmStatements() const override;

 private:
  Statement lockStatement(const std::string& key) const override;
  std::string pidOf(const Reply& answer) const override { return answer.text(0, 1); }
  Error checkTaken() override;
  Error releaseKey(const std::string& key, const std::string& pid, bool& sent) override;
  // Frees a lock left on the pooled server connection `pid`, unless that connection serves
  // another client now: what was done, as the failure's end says it; `freed` when nothing holds
  // the lock there any more.
  std::string releaseStranded(const std::string& key, const std::string& pid, bool& freed);

  std::string token_;                 // marks the server connection that took the lock
  Clock::time_point strandedGiveUp_;  // until when an unlock waits for a busy stranded lock's connection
};

}  // namespace kovrin::postgres
