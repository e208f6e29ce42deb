/*
 * Opens the engine over the embedded migration files and answers questions about versions for
 * tests that step through them. Failures become exceptions, except that a missing version is an
 * ordinary answer, the mark with version -1. That same -1 works as the starting point for the
 * version arithmetic.
 */
#include "support/engine_session.h"

#include <stdexcept>

#include "cmd/migrate/program_dialects.h"
#include "engine/outcomes.h"
#include "migrate/embedded_files.h"
#include "support/test_stop.h"

namespace kovrin::testing {

std::string describe(const VersionMark& mark) {
  return "version=" + std::to_string(mark.version) + (mark.dirty ? " dirty" : " clean");
}

migrate::Session openEngineSession(const ScratchDatabase& db, const std::string& query,
                                   std::chrono::milliseconds lockWait) {
  auto opened = migrate::openSession(cli::programDialects(), dialectName(db.dialect()), db.dsn(query),
                                     migrate::sqlFiles(), kovrin::testing::unstopped(), kovrin::Observer::none(),
                                     lockWait);
  if (!opened.ok()) throw std::runtime_error("opening the session: " + opened.error.text());
  return std::move(opened.value);
}

VersionMark readMark(migrate::Session& session) {
  auto current = session.Migrate->currentVersion();
  // Tested before ok(), since having no version also arrives as an error and would otherwise
  // throw.
  if (current.error.is(NoVersion)) return {};
  if (!current.ok()) throw std::runtime_error("reading the version: " + current.error.text());
  return {static_cast<int64_t>(current.value.version), current.value.dirty};
}

// Keeps the last match, so it relies on Versions being ascending: with 1, 2, 5, version 5 gives 2.
int64_t previousVersion(const migrate::Session& session, int64_t version) {
  int64_t prev = -1;
  for (uint64_t v : session.Versions)
    if (static_cast<int64_t>(v) < version) prev = static_cast<int64_t>(v);
  return prev;
}

int64_t stepsBetween(const migrate::Session& session, int64_t from, int64_t target) {
  int64_t steps = 0;
  // With versions 1, 2, 5, going from -1 to 2 counts two steps; a target at or below from gives 0.
  for (uint64_t v : session.Versions)
    if (static_cast<int64_t>(v) > from && static_cast<int64_t>(v) <= target) ++steps;
  return steps;
}

}  // namespace kovrin::testing
