/*
 * Opens a migration session and brings a database up to the newest version of its file set.
 * openSession first makes the checks that need no server, then indexes the files, opens the driver
 * and hands everything to startSession, which builds the engine. For a plan, startSession puts a
 * recorder between the engine and the driver. RunUp then compares the database's version with the
 * last entry of the session's version list to choose between running the engine, reporting a dirty
 * mark and reporting no change.
 */
#include "migrate/session.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "migrate/dialects.h"
#include "migrate/driver_registry.h"
#include "migrate/embedded_files.h"
#include "migrate/engine_options.h"
#include "migrate/version_table_name.h"

namespace migrate {

using kovrin::Error;

std::string ensureScheme(const std::string& scheme, const std::string& dsn) {
  if (dsn.find("://") != std::string::npos) return dsn;
  return scheme + "://" + dsn;
}

// Collects the versions that have an up file. The set sorts them and merges equal numbers written
// with different zero padding, so callers may take back() as the newest.
kovrin::Result<std::vector<uint64_t>> scanVersions(const kovrin::FileTree& tree, const std::string& sourcePath) {
  auto entries = tree.list(sourcePath);
  if (!entries.ok()) return kovrin::Error::wrap("[scanVersions] read " + sourcePath + ": ", entries.error);
  std::set<uint64_t> versions;
  for (const auto& entry : entries.value) {
    std::smatch m;
    if (!std::regex_match(entry.name, m, sourceVersionRe) || m[2].str() != "up") continue;
    const std::string digits = m[1].str();
    uint64_t version = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    // "00012" parses to 12. Digits too large for 64 bits set ec, and that file is left out of the
    // list without an error.
    if (ec == std::errc() && end == digits.data() + digits.size()) versions.insert(version);
  }
  return std::vector<uint64_t>(versions.begin(), versions.end());
}

// Takes the maximum over the directories below "sql"; one that cannot be listed or holds no up
// file adds nothing.
uint64_t newestEmbeddedVersion() {
  uint64_t newest = 0;
  auto halves = sqlFiles().list("sql");
  if (!halves.ok()) return newest;
  for (const kovrin::DirEntry& half : halves.value) {
    if (!half.isDirectory) continue;
    auto versions = scanVersions(sqlFiles(), "sql/" + half.name);
    if (versions.ok() && !versions.value.empty()) newest = std::max(newest, versions.value.back());
  }
  return newest;
}

// Refuses only when both the scheme and the driver word are known and they disagree. An unknown
// driver word passes here, because openSession has already refused it with its own text.
kovrin::Error refuseForeignScheme(const Dialects& dialects, const std::string& driver, const std::string& url) {
  const std::string scheme = url.substr(0, url.find(':'));  // as the driver registry reads it
  const RegisteredDialect* owner = dialects.ofScheme(scheme);
  // A scheme that names no driver at all fails later with the driver registry's own text.
  if (owner && dialects.named(driver) && owner->description->word != driver)
    return kovrin::Error::make("scheme " + scheme + ":// does not belong to -driver=" + driver);
  return {};
}

kovrin::Result<Session> openSession(const Dialects& dialects, const std::string& driver, const std::string& dsn,
                                    const kovrin::FileTree& tree, const kovrin::Stop& stop, kovrin::Observer& observer,
                                    std::chrono::milliseconds lockWait, Opening opening) {
  const RegisteredDialect* dialect = dialects.named(driver);
  if (!dialect) return kovrin::Error::make("[Migrate] unsupported database driver: " + driver);
  // The first scheme a dialect lists is the one given to strings without a scheme, so the order of
  // that list matters.
  const std::string scheme(dialect->description->schemes.front()), sourcePath(dialect->description->directory);
  // The client's own form (a PostgreSQL keyword/value string) has no scheme and gets none.
  const bool clientForm = dialect->description->isClientForm && dialect->description->isClientForm(dsn);
  const std::string url = clientForm ? dsn : ensureScheme(scheme, dsn);
  // Refusals that need no server: the wrong dialect's connection string, a misspelt option,
  // a version-table name that cannot be right.
  if (Error refused = clientForm ? Error() : refuseForeignScheme(dialects, driver, url))
    return Error::wrap("[Migrate] connection string error: ", refused);
  // The dialect is passed only for the client form, which has no scheme to find it by.
  if (Error refused = refuseUnknownEngineOptions(dialects, url, clientForm ? dialect : nullptr))
    return Error::wrap("[Migrate] connection string error: ", refused);
  if (Error refused = refuseVersionTableName(*dialect->description, url))
    return Error::wrap("[Migrate] connection string error: ", refused);

  // Built before the driver is opened, so a broken file set is reported without connecting to the
  // database.
  auto index = kovrin::MigrationIndex::build(tree, sourcePath);
  if (!index.ok()) return kovrin::Error::wrap("[Migrate] source error: ", index.error);
  // Only a session that may change the database prepares its version table; a plan prepares it
  // over its recorder (startSession).
  const auto preparation =
      opening == Opening::prepare ? kovrin::Preparation::versionTable : kovrin::Preparation::none;
  // A client-form string must skip openDriver, which would look for a scheme in it and fail.
  auto driverHandle = clientForm ? kovrin::openDriverOf(*dialect, url, stop, observer, preparation)
                                 : kovrin::openDriver(dialects, url, stop, observer, preparation);
  if (!driverHandle.ok()) return kovrin::Error::wrap("[Migrate] database error: ", driverHandle.error);

  // The engine works from the index, while this list sets the target for RunUp; both are read from
  // the same tree and directory.
  auto versions = scanVersions(tree, sourcePath);
  if (!versions.ok()) return versions.error;
  return startSession(std::move(index.value), std::move(driverHandle.value), std::move(versions.value), stop, observer,
                      opening, lockWait);
}

// Takes ownership of the driver; on failure it is destroyed with everything built so far.
kovrin::Result<Session> startSession(kovrin::MigrationIndex index, std::unique_ptr<kovrin::Driver> driver,
                                     std::vector<uint64_t> versions, const kovrin::Stop& stop,
                                     kovrin::Observer& observer, Opening opening, std::chrono::milliseconds lockWait) {
  const auto failed = [](const Error& failure) {
    return Error::wrap("[Migrate] database error: failed to open database: ", failure);
  };
  Session session;
  // Outside a plan the engine reports straight to the caller's observer, which must therefore
  // outlive the session.
  kovrin::Observer* engineObserver = &observer;
  if (opening == Opening::plan) {
    auto plan = std::make_shared<kovrin::Plan>();
    auto recorder = kovrin::PlanRecorder::open(std::move(driver), plan, observer);
    // The recorder takes over the real driver and stands in for it below, so the engine needs no
    // knowledge of planning.
    if (!recorder.ok()) return failed(recorder.error);
    // The preparation a run that changes the database starts with, planned like the rest.
    if (Error failure = kovrin::prepareVersionTable(*recorder.value)) return failed(failure);
    // The recorder is both driver and observer. Its address must be taken before the move on the
    // next line empties recorder.value; it stays valid because the engine then owns the recorder.
    engineObserver = recorder.value.get();
    driver = std::move(recorder.value);
    session.Plan = std::move(plan);
  }
  session.Migrate = std::make_unique<kovrin::Engine>(std::move(index), std::move(driver), stop, lockWait);
  session.Migrate->observe(*engineObserver);
  session.Versions = std::move(versions);
  return session;
}

kovrin::Result<Session> Migrate(const Dialects& dialects, const std::string& driver, const std::string& dsn,
                                const kovrin::Stop& stop, kovrin::Observer& observer, Opening opening) {
  return openSession(dialects, driver, dsn, sqlFiles(), stop, observer, kovrin::Engine::kLockWait, opening);
}

// With target 5: no version, 3, or 5 marked dirty runs the engine; 5 clean is no change; 7 clean
// gives a notice and no change; 7 dirty is the dirty failure.
kovrin::Error RunUp(Session& s, kovrin::Observer& observer) {
  if (s.Versions.empty()) return kovrin::Error::make("no migration files embedded");
  const uint64_t target = s.Versions.back();
  auto current = s.Migrate->currentVersion();
  // A database with no version yet arrives as an error, so this case must be tested before the
  // general failure check.
  if (current.error.is(kovrin::NoVersion)) return s.Migrate->upAll();
  if (!current.ok()) return current.error;
  // A dirty mark is an unfinished step, never "no change". At the target the engine
  // reads it again under the lock: a run that was finishing that step may be done.
  if (current.value.version < target || (current.value.dirty && current.value.version == target))
    return s.Migrate->upAll();
  // Only a dirty version beyond the target gets here, since the lower ones and the target itself
  // were handled above.
  if (current.value.dirty) return kovrin::dirtyAt(static_cast<int64_t>(current.value.version));
  if (current.value.version > target)
    observer.notice("database version " + std::to_string(current.value.version) +
                    " is beyond the newest embedded version " + std::to_string(target) +
                    ": this program is older than the schema");
  return NoChange;
}

}  // namespace migrate
