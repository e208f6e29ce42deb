// Steps a scratch database through the embedded migration set one version at a time,
// with the tool's own engine running in the test process (the command line's `up`
// has no step count).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "migrate/session.h"
#include "support/engine_session.h"
#include "support/test_db.h"

namespace kovrin::testing {

class Stepper {
 public:
  // Throws when the session cannot be opened; `options` are extra connection-string
  // parameters for the engine, such as x-multi-statement=true.
  explicit Stepper(const ScratchDatabase& db, const std::string& options = "");

  const std::vector<uint64_t>& versions() const { return session_.Versions; }
  VersionMark mark();

  // Applies up steps until the database stands clean at `version`; throws on any failure.
  void upTo(int64_t version);
  // Applies every version above the current one up to and including `target`, which need not
  // be a version of the set (upTo(2099) ends at 2007); throws on any failure.
  void upToAtMost(int64_t target);
  // One engine step (n > 0 up, n < 0 down); the engine's failure, empty on success.
  Error step(int64_t n);
  void force(int64_t version);      // throws on failure
  Error tryForce(int64_t version);  // the engine's failure, empty on success

  // Runs the file of the version the database stands at once more, over its own result:
  // the up file (forcing the previous version first), or the down file (forcing the
  // version first when the database stands below it). Returns the step's failure.
  Error rerunUp(int64_t version);
  Error rerunDown(int64_t version);

  int64_t previous(int64_t version) const;  // -1 below the first version

 private:
  migrate::Session session_;
};

}  // namespace kovrin::testing
