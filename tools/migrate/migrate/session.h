// The migration session: picks the dialect's half of the embedded set, completes the
// connection string, opens the engine and lists the versions the half carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/error.h"
#include "engine/file_tree.h"
#include "engine/migration_names.h"
#include "engine/outcomes.h"
#include "engine/plan_recorder.h"
#include "migrate/dialects.h"

namespace migrate {

// What opening does to the database.
enum class Opening {
  prepare,  // makes sure the version table exists, creating it under the lock when it is missing
  inspect,  // leaves it as it is: no lock, nothing created
  // As inspect, with the engine's driver operations recorded, not sent (Session::Plan), after
  // the version table's preparation as prepare would run it.
  plan,
};

struct Session {
  std::unique_ptr<kovrin::Engine> Migrate;
  std::vector<uint64_t> Versions;  // versions with an up file, ascending
  // Opened with Opening::plan: what the commands run on it have asked for so far.
  std::shared_ptr<const kovrin::Plan> Plan;
};

// The engine's "no change", under the session's name: the same value.
inline const kovrin::Error& NoChange = kovrin::NoChange;

// Names of migration files as the session reads them: stricter than the engine's rule.
inline const std::regex& sourceVersionRe = kovrin::sqlMigrationFileName();

std::string ensureScheme(const std::string& scheme, const std::string& dsn);

// A connection string whose scheme belongs to another dialect's driver than `driver`.
kovrin::Error refuseForeignScheme(const Dialects& dialects, const std::string& driver, const std::string& url);

kovrin::Result<std::vector<uint64_t>> scanVersions(const kovrin::FileTree& tree, const std::string& sourcePath);

// The newest version of the embedded set, over every dialect's half (the build makes them
// carry the same versions); 0 when the set holds none.
uint64_t newestEmbeddedVersion();

// Opens a session over `tree` with the dialect `driver` names among `dialects`; the failure
// text is the one the program stops with. `stop` (which must outlive the session) ends the
// run's waits and stops it before its next step. The engine waits at most `lockWait` for the
// database lock (the program keeps the default; a test that waits for the lock on purpose
// gives a short limit).
kovrin::Result<Session> openSession(const Dialects& dialects, const std::string& driver, const std::string& dsn,
                                    const kovrin::FileTree& tree, const kovrin::Stop& stop,
                                    kovrin::Observer& observer = kovrin::Observer::none(),
                                    std::chrono::milliseconds lockWait = kovrin::Engine::kLockWait,
                                    Opening opening = Opening::prepare);

// A session over an opened driver, prepared as `opening` says (kovrin::Preparation::versionTable
// for Opening::prepare, none otherwise): the engine over `index`, and for a plan the driver's
// operations recorded, the version table's preparation first. The failure text is the one the
// program stops with.
kovrin::Result<Session> startSession(kovrin::MigrationIndex index, std::unique_ptr<kovrin::Driver> driver,
                                     std::vector<uint64_t> versions, const kovrin::Stop& stop,
                                     kovrin::Observer& observer, Opening opening,
                                     std::chrono::milliseconds lockWait = kovrin::Engine::kLockWait);

// Opens a session over the embedded set; the failure text is the one the program stops with.
kovrin::Result<Session> Migrate(const Dialects& dialects, const std::string& driver, const std::string& dsn,
                                const kovrin::Stop& stop, kovrin::Observer& observer = kovrin::Observer::none(),
                                Opening opening = Opening::prepare);

// Brings the database to the newest version of the session's set. A database marked
// dirty fails with the engine's dirty outcome whatever its version; one beyond the
// newest version is left alone, with a notice to `observer`.
kovrin::Error RunUp(Session& s, kovrin::Observer& observer = kovrin::Observer::none());

}  // namespace migrate
