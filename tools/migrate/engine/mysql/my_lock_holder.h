// Who holds a lock that this run waits for or could not take, asked on a short connection of its
// own: the named lock of the runs, and another session's lock on a table (the version table).
#pragma once

#include <optional>
#include <string>

#include "engine/lock_holder.h"
#include "engine/mysql/my_settings.h"
#include "engine/stop.h"

namespace kovrin::mysql {

// The session holding the lock named `key`, or nothing when nobody holds it any more or the
// question itself fails. The server's process list gives user, client, time and state (all of
// them only with the PROCESS privilege, or for the user's own sessions), performance_schema
// the holder's program_name where it records connection attributes.
std::optional<LockHolder> findLockHolder(const ClientConfig& config, const Stop& stop, const std::string& key);

// When the session `waiter` waits for a lock (a row lock of another transaction, a metadata lock
// such as LOCK TABLES or an open transaction's), the session holding it on `database`.`table`;
// a holder whose session is empty when the server does not tell (the metadata_lock_info plugin
// or performance_schema names metadata lock holders). Nothing when `waiter` waits for no lock or
// the question fails.
std::optional<LockHolder> findTableLockHolder(const ClientConfig& config, const Stop& stop, const std::string& database,
                                              const std::string& table, unsigned long waiter);

// The session of the oldest open transaction other than `own`'s: the likeliest holder of a
// metadata lock that a statement of `own` gave up waiting for, where the server names none.
std::optional<LockHolder> findOldestOtherTransaction(const ClientConfig& config, const Stop& stop, unsigned long own);

// "can't acquire lock", with the holder on a second line when it is known.
Error cantAcquireLockHeldBy(const std::optional<LockHolder>& holder);

}  // namespace kovrin::mysql
