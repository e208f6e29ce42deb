// The lease: the database lock as a row in a table beside the version table, which holds
// through any connection pooler and across the nodes of a cluster, because it needs no
// server-side session. What both dialects share: the run's claim (a random owner token and
// the holder's description), the table's name, the holder as messages name it, the loss and
// its causes, and the statements each dialect provides (LeaseStatements, LeaseRenewal).
//
// The rules, in the statements of each dialect: a lease is held while its row carries the
// run's owner token and has not expired by the server's clock. Taking it is one transaction
// that inserts the row or takes over a row that has expired; renewing it, and proving it
// inside each version write's transaction, extend it while it is held; releasing it deletes
// the row, qualified by the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/lock_holder.h"
#include "engine/shared/dialect.h"
#include "engine/stop.h"

namespace kovrin {

// The run's side of a lease: who takes it and for how long.
struct LeaseClaim {
  std::string name;     // the lock's row: the version table's name
  std::string owner;    // 32 hex digits, 128 bits from the system's random source
  std::string host;     // this machine's name
  int64_t pid = 0;      // this process
  std::string program;  // this program's name
  std::string started;  // when the run opened its session, UTC, "YYYY-MM-DD HH:MM:SS"
  std::chrono::milliseconds length{0};

  // A claim of this process on the lock `name`; fails when no random token can be had.
  static Result<LeaseClaim> forThisRun(std::string name, std::chrono::milliseconds length);
  std::chrono::milliseconds renewEvery() const { return length / 3; }
};

// 32 hex digits: 128 bits from the system's random source, a value no other run has.
Result<std::string> randomToken();

// "<table>_lock": the lock table beside `versionTable`, the version table's name shortened so
// that the whole stays within `limit` (the rows keep the whole name apart).
std::string leaseTableName(const std::string& versionTable, NameLimit limit);

// A lease row as the server shows it.
struct LeaseRow {
  bool ours = false;  // it carries this run's owner token
  std::string host, pid, program;
  std::string taken;    // server time, "2026-12-21 01:02:03+00"
  std::string expires;  // server time
  int64_t msLeft = 0;   // until it expires, by the server's clock; 0 or less: expired
};

// "process 4711 on host ci-7 (application kovrin-migrate, since ..., expires ... (in 41s))".
LockHolder leaseHolder(const LeaseRow& row);

// One attempt to take the lease.
struct LeaseAttempt {
  bool taken = false;
  // The row before the attempt: the holder when not taken, the expired lease when taken over
  // (a row that had not expired was released meanwhile); none for a lease taken fresh, or an
  // attempt that met another one (a certification conflict).
  std::optional<LeaseRow> before;
};

// A renewal's answer, or the proof's inside a version write.
struct LeaseCheck {
  bool held = false;
  std::optional<LeaseRow> row;  // when not held: the row as it was; none: the row is gone
};

// Why a lease that was not held any more was lost: "it was taken over by ...", "it expired at ...".
std::string lostCause(const LeaseCheck& check);

// The loss, as the run reports it: the lock table, the cause, and that nothing more is written.
Error lostLease(const std::string& table, const std::string& cause);

// The renewal of one lease, on a connection of its own that the renewal opens when it is first
// needed; used from the renewer's thread only. Every wait of it ends when `quit` (given to the
// dialect's factory) is requested.
class LeaseRenewal {
 public:
  virtual ~LeaseRenewal() = default;
  // Extends the lease while it is the claim's and not expired; gives up at `deadline`.
  virtual Result<LeaseCheck> renew(const LeaseClaim& claim, std::chrono::steady_clock::time_point deadline) = 0;
};

// What a dialect sends for the lease on the run's connection.
class LeaseStatements {
 public:
  virtual ~LeaseStatements() = default;
  virtual const std::string& table() const = 0;  // the lock table, as messages name it
  // One attempt, one transaction: insert the row, or take over a row that has expired; a lock
  // table that is missing is created first. A wait for another session (a row lock) ends at
  // `deadline` with the LockTimeout outcome, and on the stop.
  virtual Result<LeaseAttempt> take(const LeaseClaim& claim, LockDeadline deadline) = 0;
  // Inside a version write's transaction, before anything is written: extends the lease while
  // it is held, and keeps it held until that transaction ends.
  virtual Result<LeaseCheck> confirm(const LeaseClaim& claim) = 0;
  // Deletes the claim's row (a row of another owner stays).
  virtual Error release(const LeaseClaim& claim) = 0;
  // Drops the lock table (the release after drop).
  virtual Error dropTable() = 0;
  virtual std::unique_ptr<LeaseRenewal> renewal(const Stop& quit) const = 0;

  // The row as it is, read without taking anything; none when there is none (or no table).
  virtual std::optional<LeaseRow> current(const LeaseClaim& claim) const = 0;
  // What take(), confirm() and release() send, in order, as they build it.
  virtual std::vector<DriverStatement> takeStatements(const LeaseClaim& claim) const = 0;
  virtual std::vector<DriverStatement> confirmStatements(const LeaseClaim& claim) const = 0;
  virtual std::vector<DriverStatement> releaseStatements(const LeaseClaim& claim) const = 0;
};

}  // namespace kovrin
