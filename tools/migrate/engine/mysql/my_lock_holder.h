// Who holds the named lock that this run could not take, asked on a short connection of its own.
#pragma once

#include <optional>
#include <string>

#include "engine/lock_holder.h"
#include "engine/mysql/my_settings.h"

namespace kovrin::mysql {

// The session holding the lock named `key`, or nothing when nobody holds it any more or the
// question itself fails. The server's process list gives user, client, time and state (all of
// them only with the PROCESS privilege, or for the user's own sessions), performance_schema
// the holder's program_name where it records connection attributes.
std::optional<LockHolder> findLockHolder(const ClientConfig& config, const std::string& key);

// "can't acquire lock", with the holder on a second line when it is known.
Error cantAcquireLockHeldBy(const std::optional<LockHolder>& holder);

}  // namespace kovrin::mysql
