// The one interface between the migration engine and a database dialect.
// Every operation works on the driver's single dedicated connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/lock_holder.h"
#include "engine/observer.h"

namespace kovrin {

struct VersionState {
  int64_t version = -1;  // -1: no version
  bool dirty = false;
};

// What a write of the version table leaves: either no row ("no version") or the row `state`.
struct VersionMark {
  VersionState state;     // as the engine records it
  bool writesRow = true;  // false: the table is only emptied

  // The one rule: the row is kept for every version, and for "no version" only while dirty.
  static VersionMark of(int64_t version, bool dirty);
};

// When a lock wait gives up; none: wait as long as the dialect's lock statement does.
using LockDeadline = std::optional<std::chrono::steady_clock::time_point>;

// A statement as a driver sends it: its text, and the parameters sent apart from it.
struct DriverStatement {
  std::string text;
  std::vector<std::string> parameters;
  bool operator==(const DriverStatement&) const = default;
};

// The driver operations whose statements depend on nothing but the driver's own state.
enum class Operation {
  opening,             // what opening sent, before it looked for the version table
  versionTableCheck,   // versionTableExists()
  createVersionTable,  // createVersionTable()
  lock,
  unlock,
  readVersion,
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Takes the database lock. A wait that reaches `deadline` is canceled on the server and
  // fails with the LockTimeout outcome; nothing is left waiting.
  virtual Error lock(LockDeadline deadline) = 0;
  Error lock() { return lock(std::nullopt); }
  virtual Error unlock() = 0;
  virtual Result<VersionState> readVersion() = 0;
  // Writes each mark in its own transaction (the table emptied, then the mark's row inserted
  // when it has one), in order, stopping at the first failure. A driver may send them in one
  // flight.
  virtual Error writeVersions(const std::vector<VersionMark>& marks) = 0;
  Error writeVersion(const VersionMark& mark) { return writeVersions({mark}); }
  Error writeVersion(int64_t version, bool dirty) { return writeVersion(VersionMark::of(version, dirty)); }
  virtual Error runText(std::string_view text) = 0;
  virtual Error dropTables() = 0;

  // The version table as reports name it: as the connection string names it, or the default.
  virtual std::string versionTableName() const = 0;
  // Whether a text that runText failed on left nothing of itself behind (it ran as one
  // transaction), or may have left the statements before the failing one applied.
  virtual bool failedTextLeavesNothing() const = 0;
  // What this connection knows of what may have caused a command's failure, as a line of its own
  // (on a cluster where the lock does not keep runs on other nodes apart); empty when nothing.
  virtual std::string adviceFor(const Error&) const { return ""; }

  // Opening connects and learns the names, and leaves the database as it is: the session then
  // makes sure the version table exists (prepareVersionTable), unless it only looks.
  // Whether the version table exists: a read, without the lock.
  virtual Result<bool> versionTableExists() = 0;
  virtual Error createVersionTable() = 0;
  // Who holds the database lock now, asked without taking it or waiting for it; none when it is
  // free, when it cannot be found out, or when this driver takes no lock.
  virtual std::optional<LockHolder> lockHolder() = 0;

  // The statements an operation sends, in order, as the code that sends them builds them, and
  // without sending anything: what the plan of a command shows.
  virtual std::vector<DriverStatement> statementsOf(Operation operation) const = 0;
  virtual std::vector<DriverStatement> statementsOfWrite(const std::vector<VersionMark>& marks) const = 0;
  virtual std::vector<DriverStatement> statementsOfText(std::string_view text) const = 0;
};

// The database as status shows it: read without the lock, changing nothing.
struct Inspection {
  bool versionTableExists = false;
  VersionState row;                      // as the version table holds it; -1: no version
  std::optional<LockHolder> lockHolder;  // none: the lock is free
};
Result<Inspection> inspect(Driver& driver);

// Makes sure the version table exists, what a session opened to change the database does first:
// looked for without the lock, and only when it is missing looked for again and created under the
// lock (waited for as long as the dialect's lock statement waits). An unlock failure is joined to
// the work's.
Error prepareVersionTable(Driver& driver);

}  // namespace kovrin
