/*
 * Moves a scratch database through the embedded migrations and reads back its version mark, all
 * over one session opened at construction. Moves that prepare a test throw when they go wrong,
 * while single steps and reruns hand their error back, so that a test can expect a failure. A
 * rerun first forces the recorded version, then steps over the same file again.
 */
#include "evolution_final_steps.h"

#include <algorithm>
#include <stdexcept>

#include "embedded_files.h"
#include "outcomes.h"

namespace kovrin::testing {

std::string describe(const VersionMark& mark) {
  return "version=" + std::to_string(mark.version) + (mark.dirty ? " dirty" : " clean");
}

namespace {

migrate::Session openFor(const ScratchDatabase& db) {
  auto session = migrate::openSession(dialectName(db.dialect()), db.dsn(), migrate::sqlFiles());
  if (!session.ok()) throw std::runtime_error("opening the session: " + session.error.text());
  return std::move(session.value);
}

void check(const Error& e, const std::string& what) {
  // NoChange passes as success, so callers that need a certain version must read the mark
  // afterwards.
  if (e && !e.is(NoChange)) throw std::runtime_error(what + ": " + e.text());
}

}  // namespace

Stepper::Stepper(const ScratchDatabase& db) : session_(openFor(db)) {}

VersionMark Stepper::mark() {
  auto current = session_.Migrate->currentVersion();
  if (current.error.is(NoVersion)) return {};
  if (!current.ok()) throw std::runtime_error("reading the version: " + current.error.text());
  return {static_cast<int64_t>(current.value.version), current.value.dirty};
}

void Stepper::upTo(int64_t version) {
  const auto& all = versions();
  if (std::find(all.begin(), all.end(), static_cast<uint64_t>(version)) == all.end())
    throw std::runtime_error("version " + std::to_string(version) + " is not in the set");
  auto now = mark();
  if (now.dirty) throw std::runtime_error("upTo from a dirty " + describe(now));
  // Counts versions above the current one up to the target: from 2104 to 2106, with 2105 in the
  // set, gives 2. A target at or below the current version gives 0, so this never steps down.
  int64_t steps = std::count_if(all.begin(), all.end(), [&](uint64_t v) {
    return static_cast<int64_t>(v) > now.version && static_cast<int64_t>(v) <= version;
  });
  if (steps == 0) return;
  check(step(steps), "stepping up to " + std::to_string(version));
  auto reached = mark();
  if (reached != VersionMark{version, false}) throw std::runtime_error("stepped to " + describe(reached));
}

Error Stepper::step(int64_t n) { return session_.Migrate->stepBy(n); }

void Stepper::force(int64_t version) { check(session_.Migrate->forceVersion(version), "force"); }

// The last lower version wins, which relies on versions() being in ascending order. With none
// lower the result is -1.
int64_t Stepper::previous(int64_t version) const {
  int64_t prev = -1;
  for (auto v : versions())
    if (static_cast<int64_t>(v) < version) prev = static_cast<int64_t>(v);
  return prev;
}

Error Stepper::rerunUp(int64_t version) {
  force(previous(version));
  return step(1);
}

Error Stepper::rerunDown(int64_t version) {
  force(version);
  return step(-1);
}

}  // namespace kovrin::testing
