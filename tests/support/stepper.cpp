/*
 * Moves a scratch database through the migration set over one engine session and reads the version
 * mark back to confirm where a climb ended. A climb turns its target version into a step count,
 * takes those steps in a single engine call and compares the mark with the expected clean version.
 * A rerun first forces the mark, then takes one step from there.
 */
#include "support/stepper.h"

#include <algorithm>
#include <stdexcept>

#include "engine/outcomes.h"

namespace kovrin::testing {

namespace {

// NoChange counts as success here, so a call that finds nothing to do does not throw.
void check(const Error& e, const std::string& what) {
  if (e && !e.is(NoChange)) throw std::runtime_error(what + ": " + e.text());
}

}  // namespace

Stepper::Stepper(const ScratchDatabase& db, const std::string& options) : session_(openEngineSession(db, options)) {}

VersionMark Stepper::mark() { return readMark(session_); }

void Stepper::upTo(int64_t version) {
  const auto& all = versions();
  if (std::find(all.begin(), all.end(), static_cast<uint64_t>(version)) == all.end())
    throw std::runtime_error("version " + std::to_string(version) + " is not in the set");
  auto now = mark();
  if (now.dirty) throw std::runtime_error("upTo from a dirty " + describe(now));
  const int64_t steps = stepsBetween(session_, now.version, version);
  if (steps == 0) return;
  check(step(steps), "stepping up to " + std::to_string(version));
  auto reached = mark();
  if (reached != VersionMark{version, false}) throw std::runtime_error("stepped to " + describe(reached));
}

void Stepper::upToAtMost(int64_t target) {
  const int64_t steps = stepsBetween(session_, mark().version, target);
  if (steps == 0) return;
  // The lookup is strictly below its argument, so target + 1 lets the target itself count: 2099
  // asks below 2100 and gets 2007 when the set ends there.
  const int64_t last = previous(target + 1);
  if (Error e = step(steps)) throw std::runtime_error("up to " + std::to_string(target) + ": " + e.text());
  if (mark() != VersionMark{last, false})
    throw std::runtime_error("up to " + std::to_string(target) + " ended elsewhere");
}

Error Stepper::step(int64_t n) { return session_.Migrate->stepBy(n); }

Error Stepper::tryForce(int64_t version) { return session_.Migrate->forceVersion(version); }

void Stepper::force(int64_t version) { check(session_.Migrate->forceVersion(version), "force"); }

int64_t Stepper::previous(int64_t version) const { return previousVersion(session_, version); }

Error Stepper::rerunUp(int64_t version) {
  force(previous(version));
  return step(1);
}

Error Stepper::rerunDown(int64_t version) {
  force(version);
  return step(-1);
}

}  // namespace kovrin::testing
